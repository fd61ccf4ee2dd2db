#pragma once

#include <QObject>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

// The payload of folderAutoExportDidFinish.
struct FolderAutoExportResult {
    bool success = false;
    QString folderName;            // the folder's name, never its path
    std::optional<QString> reason; // why it failed; none on success
    std::optional<QString> fileURL; // the written file's path on success
    bool replacedMissingFile = false;

    bool operator==(const FolderAutoExportResult&) const = default;
};

// The process-wide named notifications. Always emitted on the main thread.
class AppEvents : public QObject {
    Q_OBJECT
public:
    static AppEvents& shared();

signals:
    void folderAutoExportDidFinish(const kelvara::FolderAutoExportResult& result);
    void switchToNotesTab();
    void switchToRecordTab();
    void showOnboarding();
    // Declared for the meeting library; the Records tab follows it. Nothing emits it.
    void meetingNotesDidChange();
    // The library stored a meeting's settled title (after its transcription); the Records tab
    // reads it again.
    void meetingTitleDidSettle(const QUuid& meetingId);
};

} // namespace kelvara

Q_DECLARE_METATYPE(kelvara::FolderAutoExportResult)
