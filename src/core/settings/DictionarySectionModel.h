#pragma once

#include "core/settings/SettingsServices.h"

#include <QObject>
#include <QStringList>

#include <optional>

namespace kelvara {

// The transcription dictionary: the custom vocabulary with its add field, removal and reset.
// Collapsed when created. Main thread.
class DictionarySectionModel : public QObject {
    Q_OBJECT
public:
    static inline const QString fullText = QStringLiteral("Dictionary is full (300 terms).");

    DictionarySectionModel(const SettingsServices& services, QObject* parent = nullptr);

    const QStringList& vocabularyTerms() const { return terms_; }
    bool vocabExpanded() const { return expanded_; }
    void setVocabExpanded(bool expanded);
    const QString& newVocabTerm() const { return newTerm_; }
    void setNewVocabTerm(const QString& text);
    // "Add" is enabled while the field holds more than spaces and line breaks.
    bool canAdd() const { return !newTerm_.trimmed().isEmpty(); }
    void addVocabTerm();
    void removeVocabTerm(const QString& term);
    void resetToDefaults();
    // "54 terms", "1 term", "0 terms".
    QString countText() const;
    // Shown while the last add was refused because the list is full.
    const std::optional<QString>& notice() const { return notice_; }

signals:
    void changed();

private:
    const SettingsServices& services_;
    QStringList terms_;
    bool expanded_ = false;
    QString newTerm_;
    std::optional<QString> notice_;
};

} // namespace kelvara
