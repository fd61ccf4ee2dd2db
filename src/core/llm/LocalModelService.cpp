/*
 * Detects local model servers: Ollama by its install paths plus an HTTP probe of its tags
 * endpoint, and LM Studio by its install paths alone. refresh() copies the configured paths and
 * URL into a worker task. The task runs the blocking Ollama probe and hands the status to the main
 * thread. There, LM Studio is checked, both results are stored, each change is signalled, and
 * refreshFinished follows. The shared instance and the argument-free detect functions use the
 * fixed default paths and URL.
 */
#include "core/llm/LocalModelService.h"

#include "core/common/DefaultsStore.h"
#include "core/common/MainThread.h"
#include "core/common/TaskPool.h"
#include "core/llm/HTTPSession.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace kelvara {

QString toString(OllamaStatus status)
{
    switch (status) {
    case OllamaStatus::notInstalled: return QStringLiteral("notInstalled");
    case OllamaStatus::installed: return QStringLiteral("installed");
    case OllamaStatus::notRunning: return QStringLiteral("notRunning");
    case OllamaStatus::running: return QStringLiteral("running");
    }
    // Reached only for a value outside the four enumerators, such as one cast from an integer.
    return QStringLiteral("unknown");
}

QStringList LocalModelService::defaultOllamaPaths()
{
    return {QStringLiteral("/opt/homebrew/bin/ollama"), QStringLiteral("/usr/local/bin/ollama"),
            QStringLiteral("/usr/bin/ollama")};
}

QStringList LocalModelService::defaultLMStudioPaths()
{
    return {QStringLiteral("/Applications/LM Studio.app"), QDir::homePath() + QStringLiteral("/.lmstudio")};
}

QUrl LocalModelService::defaultOllamaTagsURL() { return QUrl(QStringLiteral("http://localhost:11434/api/tags")); }

LocalModelService& LocalModelService::shared()
{
    static LocalModelService service(DefaultsStore::shared(), HTTPSession::shared(), defaultOllamaPaths(),
                                     defaultLMStudioPaths(), defaultOllamaTagsURL());
    return service;
}

LocalModelService::LocalModelService(DefaultsStore& defaults, LMStudioHTTPClient& http, QStringList ollamaPaths,
                                     QStringList lmStudioPaths, QUrl ollamaTagsURL, QObject* parent)
    : QObject(parent),
      defaults_(defaults),
      http_(http),
      ollamaPaths_(std::move(ollamaPaths)),
      lmStudioPaths_(std::move(lmStudioPaths)),
      ollamaTagsURL_(std::move(ollamaTagsURL))
{
}

OllamaStatus LocalModelService::detectOllama(const QStringList& paths, const QUrl& tagsURL, LMStudioHTTPClient& http)
{
    // One existing path is enough; an empty list gives notInstalled.
    const bool installed = std::any_of(paths.begin(), paths.end(), [](const QString& path) { return QFileInfo::exists(path); });
    if (!installed)
        return OllamaStatus::notInstalled;
    // With an invalid URL no request is made, and the result is installed: neither running nor
    // notRunning.
    if (!tagsURL.isValid())
        return OllamaStatus::installed;
    HTTPRequest request;
    request.url = tagsURL;
    request.method = "GET";
    request.timeoutSeconds = 2.0;
    try {
        const HTTPResponse response = http.data(request);
        // Any status but 200, such as 404 or 500, counts as notRunning, as does a thrown failure
        // like a refused connection or a timeout.
        return response.statusCode == 200 ? OllamaStatus::running : OllamaStatus::notRunning;
    } catch (...) {
        return OllamaStatus::notRunning;
    }
}

OllamaStatus LocalModelService::detectOllama()
{
    return detectOllama(defaultOllamaPaths(), defaultOllamaTagsURL(), HTTPSession::shared());
}

bool LocalModelService::detectLMStudio(const QStringList& paths)
{
    return std::any_of(paths.begin(), paths.end(), [](const QString& path) { return QFileInfo::exists(path); });
}

bool LocalModelService::detectLMStudio() { return detectLMStudio(defaultLMStudioPaths()); }

void LocalModelService::refresh()
{
    if (defaults_.stringValue(QStringLiteral("summaries.aiKind")) != QLatin1String("local"))
        return;
    // The QPointer lets the main-thread step drop the results when the service has been destroyed
    // while the probe ran.
    QPointer<LocalModelService> self(this);
    // The lists and the URL are copied, so the worker reads no member the main thread owns. http
    // is captured by reference, hence the constructor's rule that it outlive every probe.
    runTask([self, &http = http_, paths = ollamaPaths_, tagsURL = ollamaTagsURL_, lmPaths = lmStudioPaths_] {
        const OllamaStatus status = detectOllama(paths, tagsURL, http);
        onMain([self, status, lmPaths] {
            if (!self)
                return;
            // The LM Studio check is only file-existence tests, so it runs here on the main
            // thread, after the Ollama probe.
            const bool lmStudio = detectLMStudio(lmPaths);
            // Signals fire only on a change, so a refresh that finds the same state emits
            // refreshFinished alone.
            if (self->ollamaStatus_ != status) {
                self->ollamaStatus_ = status;
                emit self->ollamaStatusChanged();
            }
            if (self->lmStudioInstalled_ != lmStudio) {
                self->lmStudioInstalled_ = lmStudio;
                emit self->lmStudioInstalledChanged();
            }
            emit self->refreshFinished();
        });
    });
}

} // namespace kelvara
