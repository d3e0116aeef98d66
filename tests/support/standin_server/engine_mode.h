// The stand-in server's engine mode: one server process per client
// connection answers the requests of a remote database over a database
// opened through the storage-manager API. Test tree only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace standin {

// What the engine side answers through: whole messages (the link splits
// one longer than the client's largest into pieces), and the client's
// cancel of a request that waits.
class EngineLink {
 public:
  virtual ~EngineLink() = default;
  virtual bool send(std::vector<uint8_t> message) = 0;
  // True once a cancel (code 28) arrived; other messages are not expected
  // while a request waits.
  virtual bool cancelArrived() = 0;
};

// Opens the database for this connection: single-user, or a self-service
// client of a running broker. False when the storage manager refuses.
bool engineOpen(const std::string& db, bool selfService);
// Answers one whole request (pieces already joined): false ends the
// connection.
bool engineAnswer(EngineLink& link, const std::vector<uint8_t>& request);
void engineClose();
// The stored record of a table whose fields 2, 3, ... hold the integers.
std::vector<uint8_t> integerRecord(int table, const std::vector<int32_t>& values);

}  // namespace standin
