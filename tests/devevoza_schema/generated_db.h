// A database made by the generator, its meta-schema copied into the
// stand-in so that the schema cache loads it.
#pragma once

#include <string>

namespace standin {

// Copies the meta-schema records of the database (path without suffix) as
// the stand-in's records of `database`: 0, or 1 with `error` set.
int loadGenerated(const std::string& db, int database, std::string* error);

}  // namespace standin
