#pragma once

#include "core/common/AppError.h"

namespace kelvara {

// A request that got no complete response: no server, a refused or dropped connection, the time-out.
class HTTPTransportError : public AppError {
public:
    enum class Kind { timedOut, cannotConnectToHost, cannotFindHost, networkConnectionLost, responseTooLarge, other };

    explicit HTTPTransportError(Kind kind, QString detail = {}) : kind_(kind), detail_(std::move(detail)) {}
    Kind kind() const { return kind_; }
    const QString& detail() const { return detail_; }
    QString description() const override;
    bool operator==(const HTTPTransportError& other) const { return kind_ == other.kind_; }

private:
    Kind kind_;
    QString detail_;
};

QString toString(HTTPTransportError::Kind kind);

} // namespace kelvara
