#pragma once

#include <QString>
#include <exception>
#include <string>

namespace kelvara {

// Base of every error the services throw: what the user reads is description(); some errors also
// suggest what to do next.
class AppError : public std::exception {
public:
    virtual QString description() const = 0;
    virtual QString recoverySuggestion() const { return {}; }
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// An error that only carries a text, for failures of libraries (SQLite, the file system) that the
// services pass on as they were reported.
class GenericError : public AppError {
public:
    explicit GenericError(QString text) : text_(std::move(text)) {}
    QString description() const override { return text_; }

private:
    QString text_;
};

} // namespace kelvara

namespace kelvara {
// The user-facing text of any error: description() for ours, what() for a library's.
QString errorDescription(const std::exception& error);
} // namespace kelvara
