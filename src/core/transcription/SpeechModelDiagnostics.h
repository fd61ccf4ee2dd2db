#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

namespace kelvara {

// What the speech back end last saw and did about the model; every field absent at first.
struct SpeechModelDiagnostics {
    std::optional<QString> assetStatus;
    std::optional<QString> installRequest;
    std::optional<QString> reservation;
    std::optional<QString> freeDiskSpace;
    std::optional<QDateTime> capturedAt;
    // Words of the last contextual strings that the recogniser can't recognise. Kept beside the
    // record for issue reports; not part of the summary nor of isEmpty().
    QStringList unrecognizableContextWords;

    // True when the four text fields are all absent.
    bool isEmpty() const;
    // "asset status: …; install request: …; reservation: …; free disk: …" over the fields present,
    // or "no speech-model checks have run yet".
    QString summary() const;

    bool operator==(const SpeechModelDiagnostics& other) const = default;
};

} // namespace kelvara
