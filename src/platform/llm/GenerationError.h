#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// A failure of the on-device model while it generates a response.
class GenerationError : public AppError {
public:
    enum class Kind { exceededContextWindowSize, guardrailViolation, refusal, other };

    explicit GenerationError(Kind kind, QString detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    QString description() const override;
    bool operator==(const GenerationError& other) const { return kind_ == other.kind_ && detail_ == other.detail_; }

private:
    Kind kind_;
    QString detail_;
};

QString toString(GenerationError::Kind kind);

} // namespace kelvara
