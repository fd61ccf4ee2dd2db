#pragma once

#include "core/store/Record.h"

#include <array>

namespace kelvara {

// A folder of meetings, a row of "projects", optionally bound to a directory.
struct Project {
    QUuid id{};
    QString name{};
    std::optional<QString> color{};
    std::optional<QString> folderPath{};
    QDateTime createdAt{};

    static constexpr const char* tableName = "projects";
    // Stored when a folder has no colour of its own.
    static constexpr const char* defaultColor = "#5B5BFF";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* name = "name";
        static constexpr const char* color = "color_hex";
        static constexpr const char* folderPath = "folder_path";
        static constexpr const char* createdAt = "created_at";
        static constexpr std::array<const char*, 5> all{id, name, color, folderPath, createdAt};
    };

    static Project fromRow(const SQLite::Statement& row);
    // An absent colour is written as defaultColor.
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(Project)

    bool operator==(const Project&) const = default;
};

} // namespace kelvara
