#pragma once

#include "core/llm/LMStudioHTTPClient.h"

#include <QObject>
#include <QStringList>
#include <QUrl>

namespace kelvara {

class DefaultsStore;

enum class OllamaStatus { notInstalled, installed, notRunning, running };
QString toString(OllamaStatus status);

// Finds out whether Ollama and LM Studio are installed and whether Ollama runs, for views to show.
// Nothing in the system starts it; it probes only when refresh() is called and the defaults say
// "summaries.aiKind" = "local".
class LocalModelService : public QObject {
    Q_OBJECT
    Q_PROPERTY(kelvara::OllamaStatus ollamaStatus READ ollamaStatus NOTIFY ollamaStatusChanged)
    Q_PROPERTY(bool lmStudioInstalled READ lmStudioInstalled NOTIFY lmStudioInstalledChanged)
public:
    // Where the programs install: the macOS locations first, then the Linux ones.
    static QStringList defaultOllamaPaths();
    // LM Studio's application bundle, then its per-user folder (~/.lmstudio).
    static QStringList defaultLMStudioPaths();
    // Ollama's tags endpoint on the loopback host, port 11434.
    static QUrl defaultOllamaTagsURL();

    // Created on first use, which must be on the main thread.
    static LocalModelService& shared();
    // http must outlive every probe this service starts.
    LocalModelService(DefaultsStore& defaults, LMStudioHTTPClient& http, QStringList ollamaPaths,
                      QStringList lmStudioPaths, QUrl ollamaTagsURL, QObject* parent = nullptr);

    // notInstalled when no path exists (no request is sent); otherwise running when GET tagsURL
    // answers 200 within 2 seconds, else notRunning. Blocking, worker threads only; never throws.
    static OllamaStatus detectOllama(const QStringList& paths, const QUrl& tagsURL, LMStudioHTTPClient& http);
    static OllamaStatus detectOllama();
    // True when one of the paths exists. Any thread.
    static bool detectLMStudio(const QStringList& paths);
    static bool detectLMStudio();

    // Starts a probe off the main thread and publishes its results on the main thread; returns at
    // once. Does nothing unless "summaries.aiKind" holds exactly "local". Overlapping refreshes:
    // the last to finish wins.
    void refresh();

    // Main thread.
    OllamaStatus ollamaStatus() const { return ollamaStatus_; }
    bool lmStudioInstalled() const { return lmStudioInstalled_; }

signals:
    void ollamaStatusChanged();
    void lmStudioInstalledChanged();
    // After each probe's results are stored (tests and views that wait for one).
    void refreshFinished();

private:
    DefaultsStore& defaults_;
    LMStudioHTTPClient& http_;
    QStringList ollamaPaths_;
    QStringList lmStudioPaths_;
    QUrl ollamaTagsURL_;
    OllamaStatus ollamaStatus_ = OllamaStatus::notInstalled;
    bool lmStudioInstalled_ = false;
};

} // namespace kelvara
