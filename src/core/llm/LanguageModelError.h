#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// The language-model back ends' own error. They raise only unavailable (with why) and
// emptyResponse; transport, decoding and other failures reach callers as their own types.
class LanguageModelError : public AppError {
public:
    enum class Kind { unavailable, unsupportedCapability, invalidResponse, emptyResponse };

    static LanguageModelError unavailable(QString message) { return {Kind::unavailable, std::move(message)}; }
    static LanguageModelError unsupportedCapability(QString capability) { return {Kind::unsupportedCapability, std::move(capability)}; }
    static LanguageModelError invalidResponse(QString detail) { return {Kind::invalidResponse, std::move(detail)}; }
    static LanguageModelError emptyResponse() { return {Kind::emptyResponse, {}}; }

    Kind kind() const { return kind_; }
    const QString& payload() const { return payload_; }
    QString description() const override;
    bool operator==(const LanguageModelError& other) const { return kind_ == other.kind_ && payload_ == other.payload_; }

private:
    LanguageModelError(Kind kind, QString payload) : kind_(kind), payload_(std::move(payload)) {}
    Kind kind_;
    QString payload_;
};

QString toString(LanguageModelError::Kind kind);

} // namespace kelvara
