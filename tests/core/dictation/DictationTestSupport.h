#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <mutex>

namespace kelvara::test {

// Collects the log lines of the categories whose names start with "com.kelvara.Dictation", with
// their level, for as long as it lives.
class DictationLog {
public:
    DictationLog();
    ~DictationLog();
    // "critical: Dictation transcription failed", "info: …", "debug: …"
    QStringList lines() const;
    int count(const QString& line) const;
    void clear();

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QtMessageHandler previous_;
    QString previousRules_;
    mutable std::mutex mutex_;
    QStringList lines_;
};

} // namespace kelvara::test
