// A database made by the generator, read by the schema cache through the
// stand-in: either where it lies (brackets walked with the storage
// manager's index cursors, records fetched by record id) or copied into the
// stand-in's records.
#pragma once

#include <string>
#include <vector>

#include "meta_standin.h"

struct DsmContext;

namespace standin {

class LiveDatabase : public LiveSource {
 public:
  // Connects single-user to the database (path without suffix); `error`
  // is left empty on success.
  LiveDatabase(const std::string& db, std::string* error);
  ~LiveDatabase() override;
  LiveDatabase(const LiveDatabase&) = delete;
  LiveDatabase& operator=(const LiveDatabase&) = delete;

  int query(int table, const MetaBracket& bracket, std::vector<int64_t>* ids) override;
  // Meta-schema records come with their fields; a record of any other table
  // is only found.
  int read(int table, int64_t recordId, Record* fields) override;
  // The connection, for routines that work on the database directly.
  DsmContext* context() const { return context_; }

 private:
  DsmContext* context_ = nullptr;
};

// Copies the meta-schema records of the database as the stand-in's records
// of `database`: 0, or 1 with `error` set.
int loadGenerated(const std::string& db, int database, std::string* error);

}  // namespace standin
