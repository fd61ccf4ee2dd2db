/*
 * Describes a note_templates row as a plain value type: its fields, its table name and the column
 * names that Record.h's generic insert, update, fetch and delete build their SQL from. The macro
 * adds member operations that forward to Records. The defaulted == compares every field, so a
 * record read back can be checked against the one written.
 */
#pragma once

#include "core/store/Record.h"
#include "core/store/StoredEnums.h"

#include <array>

namespace kelvara {

// A stored prompt template, a row of "note_templates" (only the migrations use it).
struct NoteTemplate {
    QUuid id{};
    QString name{};
    QString promptText{};
    bool isBuiltin{false};
    std::optional<TemplateCategory> category{};
    qint64 sortOrder{0};
    bool isHidden{false};
    QDateTime createdAt{};

    static constexpr const char* tableName = "note_templates";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* name = "name";
        static constexpr const char* promptText = "prompt_text";
        static constexpr const char* isBuiltin = "is_builtin";
        static constexpr const char* category = "category";
        static constexpr const char* sortOrder = "sort_order";
        static constexpr const char* isHidden = "is_hidden";
        static constexpr const char* createdAt = "created_at";
        // One name per field, id first. insertSql and updateSql take their columns from this array
        // alone, so a field left out here is never stored.
        static constexpr std::array<const char*, 8> all{
            id, name, promptText, isBuiltin, category, sortOrder, isHidden, createdAt};
    };

    // A category text outside the raw texts reads as absent.
    static NoteTemplate fromRow(const SQLite::Statement& row);
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(NoteTemplate)

    bool operator==(const NoteTemplate&) const = default;
};

} // namespace kelvara
