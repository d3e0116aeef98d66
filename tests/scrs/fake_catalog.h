// A fake catalog for the recording back end: what SQLTables, SQLSpecialColumns,
// SQLStatistics, SQLPrimaryKeys and SQLColumns answer for a few named tables.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "recording_backend.h"

namespace fake {

using Row = std::vector<std::optional<std::string>>;

// What the fake catalog knows about one table.
struct TableScript {
  // Each name becomes one row of the slot 31 answer.
  std::vector<std::string> special;                  // best row identifier
  // Each inner list is one index, with its columns in key order.
  std::vector<std::vector<std::string>> uniqueIndexes;
  std::vector<std::string> primaryKey;
  std::vector<std::string> nullable;                 // columns taking NULLs
  // Used only when "%" is asked for; a single column name is described without looking here.
  std::vector<std::string> columns = {};             // what SQLColumns lists for "%"
};

// numeric has one flag per column, and each row needs at least that many cells, because the fetch
// code indexes cells by column number.
inline Result make(std::vector<bool> numeric, std::vector<Row> rows) {
  return Result{std::move(numeric), std::move(rows)};
}

// The lambda holds its own copy of the tables, so the answer can outlive the argument. It reads
// the table name from texts[2] and the column name from texts[3], so callers must pass four texts.
inline CatalogAnswer catalog_of(std::map<std::string, TableScript> tables) {
  return [tables](int slot, const std::vector<std::string>& texts) -> std::optional<Result> {
    auto it = tables.find(texts[2]);
    // Stands in for an unknown table, so the cases below need no check of their own and simply
    // find empty lists.
    const TableScript none;
    const TableScript& t = it == tables.end() ? none : it->second;
    const bool known = it != tables.end();
    switch (slot) {
      // An unknown table gives a result with no rows, which is still opened, unlike the nullopt of
      // an unhandled slot.
      case 34: {  // tables
        std::vector<Row> rows;
        if (known) rows.push_back({std::nullopt, "app", texts[2], "TABLE", ""});
        return make({0, 0, 0, 0, 0}, rows);
      }
      case 31: {  // special columns
        std::vector<Row> rows;
        for (const auto& c : t.special) rows.push_back({"0", c, "4", "integer", "10", "4", "0", "1"});
        return make({1, 0, 1, 0, 1, 1, 1, 1}, rows);
      }
      case 32: {  // statistics: a table row first, then the unique indexes
        std::vector<Row> rows{{std::nullopt, "app", texts[2], std::nullopt, std::nullopt,
                               std::nullopt, "0", std::nullopt, std::nullopt, std::nullopt, "0",
                               "0", std::nullopt}};
        int index = 0;
        for (const auto& columns : t.uniqueIndexes) {
          // Numbers the indexes from 1. An index over a and b as the first entry gives two rows
          // named "ix1", with positions 1 and 2.
          ++index;
          for (size_t i = 0; i < columns.size(); ++i)
            rows.push_back({std::nullopt, "app", texts[2], "0", std::nullopt,
                            "ix" + std::to_string(index), "3", std::to_string(i + 1), columns[i],
                            "A", std::nullopt, std::nullopt, std::nullopt});
        }
        return make({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0}, rows);
      }
      case 28: {  // primary keys
        std::vector<Row> rows;
        // The position in the key counts from 1, in the order of the list.
        for (size_t i = 0; i < t.primaryKey.size(); ++i)
          rows.push_back({std::nullopt, "app", texts[2], t.primaryKey[i], std::to_string(i + 1), "pk"});
        return make({0, 0, 0, 0, 1, 0}, rows);
      }
      case 26: {  // the columns asked for, described
        std::vector<Row> rows;
        // A single name is echoed as a column even if the table script does not list it.
        const std::vector<std::string> asked =
            texts[3] == "%" ? t.columns : std::vector<std::string>{texts[3]};
        for (const auto& column : asked) {
          bool takesNull = false;
          for (const auto& c : t.nullable) takesNull = takesNull || c == column;
          rows.push_back({std::nullopt, "app", texts[2], column, "12", "varchar", "20", "20",
                          std::nullopt, std::nullopt, takesNull ? "1" : "0"});
        }
        return make({0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1}, rows);
      }
      // No result is opened for other slots.
      default: return std::nullopt;
    }
  };
}

}  // namespace fake
