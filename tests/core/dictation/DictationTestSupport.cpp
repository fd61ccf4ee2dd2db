/*
 * Captures dictation log output for a test. The constructor points the file-level current at this
 * instance, enables debug output for the dictation categories and installs the static handler. The
 * destructor reinstalls the previous handler and clears the rules. Only one instance receives
 * lines at a time.
 */
#include "DictationTestSupport.h"

namespace kelvara::test {

namespace {
DictationLog* current = nullptr;
}

DictationLog::DictationLog()
{
    current = this;
    QLoggingCategory::setFilterRules(QStringLiteral("com.kelvara.Dictation*.debug=true"));
    previous_ = qInstallMessageHandler(&DictationLog::handler);
}

DictationLog::~DictationLog()
{
    qInstallMessageHandler(previous_);
    QLoggingCategory::setFilterRules(QString());
    current = nullptr;
}

void DictationLog::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!current || !context.category || !QByteArray(context.category).startsWith("com.kelvara.Dictation"))
        return;
    const char* level = type == QtCriticalMsg ? "critical" : type == QtWarningMsg ? "warning" : type == QtInfoMsg ? "info" : "debug";
    // The mutex keeps handler calls from other threads apart from lines() and clear().
    std::lock_guard lock(current->mutex_);
    current->lines_.append(QString::fromLatin1(level) + QStringLiteral(": ") + message);
}

QStringList DictationLog::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

int DictationLog::count(const QString& line) const { return int(lines().count(line)); }

void DictationLog::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace kelvara::test
