#pragma once

#include "core/common/AppError.h"

#include <QtGlobal>

namespace kelvara {

// The storage error: a recording is refused or stopped because the volume is nearly full.
class KelvaraError : public AppError {
public:
    enum class Kind { insufficientStorage };

    // freeMB: the volume's free space in whole MiB as the thrower measured it. A recording that
    // ran and was stopped for it.
    static KelvaraError insufficientStorage(qint64 freeMB) { return KelvaraError(Kind::insufficientStorage, freeMB, true); }
    // The same found before a recording started: its text says none started.
    static KelvaraError insufficientStorageToStart(qint64 freeMB)
    {
        return KelvaraError(Kind::insufficientStorage, freeMB, false);
    }

    Kind kind() const { return kind_; }
    qint64 freeMB() const { return freeMB_; }
    bool recordingStopped() const { return recordingStopped_; }
    QString description() const override;
    QString recoverySuggestion() const override;
    bool operator==(const KelvaraError& other) const
    {
        return kind_ == other.kind_ && freeMB_ == other.freeMB_ && recordingStopped_ == other.recordingStopped_;
    }

private:
    KelvaraError(Kind kind, qint64 freeMB, bool recordingStopped)
        : kind_(kind), freeMB_(freeMB), recordingStopped_(recordingStopped)
    {
    }
    Kind kind_;
    qint64 freeMB_;
    bool recordingStopped_;
};

} // namespace kelvara
