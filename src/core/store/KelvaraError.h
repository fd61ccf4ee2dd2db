#pragma once

#include "core/common/AppError.h"

#include <QtGlobal>

namespace kelvara {

// The storage error: a recording is refused or stopped because the volume is nearly full.
class KelvaraError : public AppError {
public:
    enum class Kind { insufficientStorage };

    // freeMB: the volume's free space in whole MiB as the thrower measured it.
    static KelvaraError insufficientStorage(qint64 freeMB) { return KelvaraError(Kind::insufficientStorage, freeMB); }

    Kind kind() const { return kind_; }
    qint64 freeMB() const { return freeMB_; }
    QString description() const override;
    QString recoverySuggestion() const override;
    bool operator==(const KelvaraError& other) const { return kind_ == other.kind_ && freeMB_ == other.freeMB_; }

private:
    KelvaraError(Kind kind, qint64 freeMB) : kind_(kind), freeMB_(freeMB) {}
    Kind kind_;
    qint64 freeMB_;
};

} // namespace kelvara
