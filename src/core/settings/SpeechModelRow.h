#pragma once

#include "core/shell/ShellColor.h"
#include "core/transcription/ModelDownloadService.h"

#include <QObject>
#include <QString>

#include <optional>

namespace kelvara {

// What the speech-model row shows for one download state.
struct SpeechModelRow {
    enum class Trailing { downloadButton, spinner, percent, retryButton, nothing };

    QString iconName;
    ShellColor iconColor = ShellColor::secondary;
    QString statusText;
    Trailing trailing = Trailing::nothing;
    // Only for Trailing::percent: "13%" for 0.125.
    QString percentText;

    static SpeechModelRow make(const ModelDownloadState& state);
    // The fraction as a whole percentage, halves away from zero.
    static QString percent(double fraction);
    bool operator==(const SpeechModelRow&) const = default;
};

// The transcription section over the download service. Main thread.
class SpeechModelSectionModel : public QObject {
    Q_OBJECT
public:
    static inline const QString trigger = QStringLiteral("settings row");

    explicit SpeechModelSectionModel(ModelDownloadService* service, QObject* parent = nullptr);

    SpeechModelRow row() const;
    // The row came on screen: the service checks the model unless it is busy already.
    void rowAppeared();
    // "Download" and "Retry".
    void retry();

signals:
    void changed();

private:
    ModelDownloadService* service_;
};

} // namespace kelvara
