/*
 * Declares an AppError that carries only a Kind. Two errors compare equal whenever their kinds
 * match, and description() turns the kind into text.
 */
#pragma once

#include "core/common/AppError.h"

namespace kelvara {

class DatabaseError : public AppError {
public:
    enum class Kind { notInitialized, noAppSupportDirectory };
    explicit DatabaseError(Kind kind) : kind_(kind) {}
    Kind kind() const { return kind_; }
    QString description() const override;
    bool operator==(const DatabaseError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
};

} // namespace kelvara
