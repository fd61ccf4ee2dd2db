/*
 * Declares the in-memory form of an ai_providers row and the column names that both conversions
 * share, so reading and writing use one spelling. Optional members stand for columns that may hold
 * NULL. A default-constructed provider is local, inactive and never tested.
 */
#pragma once

#include "core/store/Record.h"
#include "core/store/StoredEnums.h"

#include <array>

namespace kelvara {

// A configured language-model provider, a row of "ai_providers" (api_key is never read or written).
struct AIProvider {
    QUuid id{};
    QString name{};
    ProviderType type{ProviderType::local};
    QString model_name{};
    std::optional<QString> base_url{};
    bool is_active{false};
    std::optional<QDateTime> last_tested_at{};
    std::optional<bool> last_test_success{};

    static constexpr const char* tableName = "ai_providers";
    struct Columns {
        static constexpr const char* id = "id";
        static constexpr const char* name = "name";
        static constexpr const char* type = "type";
        static constexpr const char* model_name = "model_name";
        static constexpr const char* base_url = "base_url";
        static constexpr const char* is_active = "is_active";
        static constexpr const char* last_tested_at = "last_tested_at";
        static constexpr const char* last_test_success = "last_test_success";
        // Eight names, one per stored field, in declaration order; the size must change with the
        // column list.
        static constexpr std::array<const char*, 8> all{
            id, name, type, model_name, base_url, is_active, last_tested_at, last_test_success};
    };

    // A stored type other than exactly "local" reads as custom.
    static AIProvider fromRow(const SQLite::Statement& row);
    // Sets the same eight columns that fromRow reads, id included.
    void write(RowWriter& writer) const;
    KELVARA_RECORD_OPERATIONS(AIProvider)

    bool operator==(const AIProvider&) const = default;
};

} // namespace kelvara
