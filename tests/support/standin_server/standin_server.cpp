// A stand-in broker and server for the network client's tests: it listens
// on 127.0.0.1 (two ports, the main one and an alternate one a redirect can
// name), prints "PORTS <main> <alt>" on its first output line, answers the
// connect, login, server-information and key-exchange requests, answers
// other requests as scripted and injects the faults the switches ask for.
// It logs every message it receives, one line each, to the --log file. It
// ends with its parent. Built only with the tests; never installed.
//
// Switches apply to every connection, or after "--conn K" only to the K-th
// accepted connection (1-based):
//   --accept35  --bufsize N  --version N  --seq
//   --redirect25 PORT|alt  --redirect9
//   --login-refuse STATUS  --login-flags N  --login-unterminated
//   --wordbreak LEN  --info-unterminated  --codepage NAME
//   --reply CODE:STATUS:LENGTH     (answer request CODE so)
//   --pieces CODE:1,2,3            (answer CODE in pieces so numbered)
//   --oversize CODE  --short-length CODE  --unknown CODE  --skip-seq CODE
//   --wait-notices CODE:N  --shutdown CODE:STATUS  --disconnect CODE:REASON
//   --drop-after N  --drop-mid CODE  --fragment K  --delay-ms N
//   --junk-record CODE             (a record reply whose record does not decode)
//
// Engine mode (--engine DB, for every connection): the broker forks one
// server process per accepted connection, which opens the database at the
// login (single-user, or with --self-service as a client of a running
// broker; a refused open refuses the login with status 3) and answers the
// requests of a remote database from it (engine_mode.cpp). Replies longer
// than the client's largest message go in pieces.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/standin_server/engine_mode.h"

namespace {

struct Switches {
  bool accept35 = false;
  int bufsize = 1024;
  int version = 905;
  bool numbered = false;
  int redirect25 = 0;  // port, -1 the alternate port
  bool redirect9 = false;
  int loginStatus = 26;
  int loginFlags = 0;
  bool loginUnterminated = false;
  int wordBreak = -1;
  bool infoUnterminated = false;
  std::string codePage = "iso8859-1";
  std::map<int, std::pair<int, int>> replies;  // code -> status, length
  std::map<int, std::vector<int>> pieces;
  std::map<int, std::pair<int, int>> faults;  // code -> fault kind, its value
  int dropAfter = 0;
  int fragment = 0;
  int delayMs = 0;
};

enum Fault { kOversize = 1, kShortLength, kUnknown, kSkipSeq, kWaitNotices, kShutdown, kDisconnect, kDropMid, kJunkRecord };

std::vector<Switches> g_conn(1);  // [0]: every connection; [k]: the k-th
std::string g_engineDb;          // engine mode's database, "" for none
bool g_selfService = false;
constexpr int kLoginRefusedStatus = 3;
FILE* g_log = nullptr;
int g_mainPort = 0;
int g_altPort = 0;

void put16(uint8_t* at, int value) {
  at[0] = static_cast<uint8_t>(value >> 8);
  at[1] = static_cast<uint8_t>(value);
}
void put32(uint8_t* at, uint32_t value) {
  put16(at, static_cast<int>(value >> 16));
  put16(at + 2, static_cast<int>(value & 0xFFFF));
}
int get16(const uint8_t* at) { return (at[0] << 8) | at[1]; }

struct Client {
  int fd = -1;
  int number = 0;
  uint32_t sent = 0;
  int received = 0;
  Switches sw;
};

bool writeAll(Client& client, const uint8_t* data, size_t length) {
  const size_t step = client.sw.fragment > 0 ? static_cast<size_t>(client.sw.fragment) : length;
  while (length > 0) {
    const size_t now = std::min(step, length);
    const ssize_t sent = ::send(client.fd, data, now, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    length -= static_cast<size_t>(sent);
    if (client.sw.fragment > 0 && length > 0) usleep(1000);
  }
  return true;
}

std::vector<uint8_t> message(int code, int status, int length) {
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(length, 20)));
  bytes[5] = static_cast<uint8_t>(code);
  put16(&bytes[6], length);
  put16(&bytes[8], status);
  return bytes;
}

bool sendMessage(Client& client, std::vector<uint8_t> bytes, int skip = 0) {
  client.sent += 1 + skip;
  if (client.sw.numbered) put32(&bytes[0], client.sent);
  if (client.sw.delayMs > 0) usleep(static_cast<useconds_t>(client.sw.delayMs) * 1000);
  if (!g_engineDb.empty()) {
    std::fprintf(g_log, "conn=%d sent code=%d len=%zu status=%d\n", client.number, bytes[5], bytes.size(),
                 static_cast<int16_t>(get16(&bytes[8])));
    std::fflush(g_log);
  }
  return writeAll(client, bytes.data(), bytes.size());
}

// A message longer than the client's largest goes in pieces: the first
// with the message's header, the others with a header of code 0, each
// carrying as much as fits.
bool sendWhole(Client& client, const std::vector<uint8_t>& bytes) {
  const size_t room = static_cast<size_t>(client.sw.bufsize) + 20;
  if (bytes.size() <= room) return sendMessage(client, bytes);
  size_t at = 0;
  for (int piece = 1; at < bytes.size(); ++piece) {
    const size_t head = piece == 1 ? 0 : 20;
    const size_t take = std::min(bytes.size() - at, room - head);
    std::vector<uint8_t> part(head + take);
    std::copy(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + take),
              part.begin() + static_cast<long>(head));
    at += take;
    put16(&part[6], static_cast<int>(part.size()));
    if (piece > 1) part[5] = 0;
    part[14] = static_cast<uint8_t>(piece);
    part[15] = at >= bytes.size() ? 1 : 0;
    if (!sendMessage(client, part)) return false;
  }
  return true;
}

bool readAll(int fd, uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t got = ::recv(fd, data, length, 0);
    if (got <= 0) return false;
    data += got;
    length -= static_cast<size_t>(got);
  }
  return true;
}

bool answerConnect(Client& client) {
  const Switches& sw = client.sw;
  if (sw.redirect25) {
    return sendMessage(client, message(25, sw.redirect25 < 0 ? g_altPort : sw.redirect25, 20));
  }
  if (sw.redirect9) return sendMessage(client, message(9, g_mainPort, 20));
  auto reply = message(sw.accept35 ? 35 : 32, sw.bufsize, 167);
  put16(&reply[10], 7);
  put16(&reply[12], 9);
  put16(&reply[18], sw.version);
  return sendMessage(client, reply);
}

bool answerLogin(Client& client) {
  int status = client.sw.loginStatus;
  if (!g_engineDb.empty() && status == 26 && !standin::engineOpen(g_engineDb, g_selfService))
    status = kLoginRefusedStatus;
  auto reply = message(16, status, 140);
  reply[4] = 5;
  put16(&reply[10], 42);
  put16(&reply[18], 77);
  if (client.sw.loginUnterminated) {
    std::memset(&reply[120], 'X', 15);
  } else {
    std::memcpy(&reply[120], "remotedb", 9);
    reply[129] = 3;
  }
  reply[135] = static_cast<uint8_t>(client.sw.loginFlags);
  return sendMessage(client, reply);
}

bool answerServerInfo(Client& client) {
  const int table = client.sw.wordBreak;
  const int room = client.sw.bufsize + 20;  // the largest message the client takes
  std::vector<uint8_t> all(84 + static_cast<size_t>(std::max(table, 0)));
  all[40] = 11;
  all[41] = 12;
  all[42] = table >= 0 ? 0x02 : 0;
  if (client.sw.infoUnterminated)
    std::memset(&all[44], 'Y', 40);
  else
    std::snprintf(reinterpret_cast<char*>(&all[44]), 20, "%s", client.sw.codePage.c_str());
  all[64] = 1;
  all[65] = 2;
  put16(&all[66], std::max(table, 0));
  all[68] = 3;
  for (int i = 0; i < table; ++i) all[84 + static_cast<size_t>(i)] = static_cast<uint8_t>(i % 251);
  if (static_cast<int>(all.size()) <= room) {
    auto reply = message(68, 0, static_cast<int>(all.size()));
    std::copy(all.begin() + 20, all.end(), reply.begin() + 20);
    return sendMessage(client, reply);
  }
  size_t at = 20;
  for (int piece = 1; at < all.size(); ++piece) {
    const size_t take = std::min(all.size() - at, static_cast<size_t>(room - 20));
    auto part = message(piece == 1 ? 68 : 0, 0, static_cast<int>(take) + 20);
    std::copy(all.begin() + static_cast<long>(at), all.begin() + static_cast<long>(at + take), part.begin() + 20);
    at += take;
    part[14] = static_cast<uint8_t>(piece);
    part[15] = at >= all.size() ? 1 : 0;
    if (!sendMessage(client, part)) return false;
  }
  return true;
}

bool answerFault(Client& client, int code, int fault, int value) {
  switch (fault) {
    case kOversize: {
      auto reply = message(code, 0, 20);
      put16(&reply[6], 0xFFFF);
      return sendMessage(client, reply) && writeAll(client, std::vector<uint8_t>(100, 0xEE).data(), 100);
    }
    case kShortLength: {
      auto reply = message(code, 0, 20);
      put16(&reply[6], 10);
      return sendMessage(client, reply);
    }
    case kUnknown:
      return sendMessage(client, message(250, 0, 40));
    case kSkipSeq:
      return sendMessage(client, message(code, 0, 20), 1);
    case kWaitNotices:
      for (int i = 0; i < value; ++i) {
        auto notice = message(33, 12, 60);
        std::memcpy(&notice[20], "joe", 4);
        std::memcpy(&notice[33], "ttyp1", 6);
        if (!sendMessage(client, notice)) return false;
      }
      return sendMessage(client, message(code, 0, 20));
    case kShutdown:
      return sendMessage(client, message(22, value, 20));
    case kDisconnect:
      return sendMessage(client, message(23, value, 20));
    case kDropMid: {
      auto reply = message(code, 0, 200);
      client.sent++;
      writeAll(client, reply.data(), 50);
      return false;
    }
    case kJunkRecord: {
      // An array field whose length runs past the record's end.
      const uint8_t junk[] = {250, 0, 40, 0, 1, 255};
      auto reply = message(code, sizeof junk, 68 + static_cast<int>(sizeof junk));
      std::memcpy(&reply[68], junk, sizeof junk);
      return sendMessage(client, reply);
    }
    default:
      return false;
  }
}

bool answerPieces(Client& client, int code, const std::vector<int>& numbers) {
  for (size_t i = 0; i < numbers.size(); ++i) {
    auto piece = message(i == 0 ? code : 0, 0, 30);
    piece[14] = static_cast<uint8_t>(numbers[i]);
    piece[15] = i + 1 == numbers.size() ? 1 : 0;
    piece[20] = static_cast<uint8_t>(numbers[i]);
    if (!sendMessage(client, piece)) return false;
  }
  return true;
}

// The engine side's link: the client's socket.
class ClientLink : public standin::EngineLink {
 public:
  explicit ClientLink(Client& client) : client_(client) {}
  bool send(std::vector<uint8_t> message) override { return sendWhole(client_, message); }
  bool cancelArrived() override {
    pollfd ready{client_.fd, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) return false;
    std::vector<uint8_t> header(20);
    if (!readAll(client_.fd, header.data(), 20)) return true;  // gone: stop waiting
    const int length = get16(&header[6]);
    std::vector<uint8_t> rest(static_cast<size_t>(std::max(length - 20, 0)));
    if (!rest.empty() && !readAll(client_.fd, rest.data(), rest.size())) return true;
    return header[5] == 28;
  }

 private:
  Client& client_;
};

bool sessionCode(int code) {
  for (int session : {32, 16, 68, 111, 112, 28, 22, 23})
    if (code == session) return true;
  return false;
}

// Answers one request: false when the connection is to end.
bool answer(Client& client, const std::vector<uint8_t>& request) {
  const int code = request[5];
  const Switches& sw = client.sw;
  if (sw.dropAfter > 0 && client.received > sw.dropAfter) return false;
  if (auto at = sw.faults.find(code); at != sw.faults.end())
    return answerFault(client, code, at->second.first, at->second.second);
  if (auto at = sw.pieces.find(code); at != sw.pieces.end()) return answerPieces(client, code, at->second);
  if (auto at = sw.replies.find(code); at != sw.replies.end())
    return sendMessage(client, message(code, at->second.first, at->second.second));
  if (!g_engineDb.empty() && !sessionCode(code)) {
    ClientLink link(client);
    return standin::engineAnswer(link, request);
  }
  switch (code) {
    case 32: return answerConnect(client);
    case 16: return answerLogin(client);
    case 68: return answerServerInfo(client);
    case 111:
    case 112: return sendMessage(client, message(code, 0, 299));
    case 28: return sendMessage(client, message(28, 0, 20));
    case 22: return true;
    case 23: return false;
    default: return sendMessage(client, message(code, 0, 20));
  }
}

// Reads one message and answers it: false when the connection ends.
bool serve(Client& client) {
  std::vector<uint8_t> request(20);
  if (!readAll(client.fd, request.data(), 20)) return false;
  const int length = get16(&request[6]);
  if (length < 20) return false;
  request.resize(static_cast<size_t>(length));
  if (!readAll(client.fd, request.data() + 20, static_cast<size_t>(length - 20))) return false;
  ++client.received;
  // The later pieces of a request add their data (after their headers).
  while (request[14] != 0 && !(request.size() >= 20 && request[15]) && !g_engineDb.empty()) {
    std::vector<uint8_t> piece(20);
    if (!readAll(client.fd, piece.data(), 20)) return false;
    const int more = get16(&piece[6]);
    if (more < 20) return false;
    piece.resize(static_cast<size_t>(more));
    if (!readAll(client.fd, piece.data() + 20, static_cast<size_t>(more - 20))) return false;
    ++client.received;
    request.insert(request.end(), piece.begin() + 20, piece.end());
    request[15] = piece[15];
  }
  std::fprintf(g_log, "conn=%d code=%d len=%d status=%d seq=%u piece=%d", client.number, request[5], length,
               static_cast<int16_t>(get16(&request[8])),
               (static_cast<uint32_t>(get16(&request[0])) << 16) | static_cast<uint32_t>(get16(&request[2])),
               request[14]);
  // What a login carries: the user, the host, the database and the values.
  if (request[5] == 16 && length >= 140)
    std::fprintf(g_log, " user=%.12s db=%.14s flags=%d bp=%d", reinterpret_cast<const char*>(&request[46]),
                 reinterpret_cast<const char*>(&request[120]), request[135], get16(&request[136]));
  std::fprintf(g_log, "\n");
  std::fflush(g_log);
  return answer(client, request);
}

int listenOn() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
    std::perror("standin: listen");
    std::exit(2);
  }
  return fd;
}

int portOf(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

std::pair<int, int> codeAndValue(const char* text) {
  int code = 0;
  int value = 0;
  std::sscanf(text, "%d:%d", &code, &value);
  return {code, value};
}

void parse(int argc, char** argv) {
  Switches* sw = &g_conn[0];
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : "0";
    auto fault = [&](Fault kind) {
      const auto [code, number] = codeAndValue(value);
      sw->faults[code] = {kind, number};
      ++i;
    };
    if (name == "--log") g_log = std::fopen(argv[++i], "w");
    else if (name == "--conn") {
      const size_t k = static_cast<size_t>(std::atoi(argv[++i]));
      if (g_conn.size() <= k) g_conn.resize(k + 1, g_conn[0]);
      sw = &g_conn[k];
    }
    else if (name == "--accept35") sw->accept35 = true;
    else if (name == "--bufsize") sw->bufsize = std::atoi(argv[++i]);
    else if (name == "--version") sw->version = std::atoi(argv[++i]);
    else if (name == "--seq") sw->numbered = true;
    else if (name == "--redirect25") { ++i; sw->redirect25 = std::strcmp(value, "alt") == 0 ? -1 : std::atoi(value); }
    else if (name == "--redirect9") sw->redirect9 = true;
    else if (name == "--login-refuse") sw->loginStatus = std::atoi(argv[++i]);
    else if (name == "--login-flags") sw->loginFlags = std::atoi(argv[++i]);
    else if (name == "--login-unterminated") sw->loginUnterminated = true;
    else if (name == "--wordbreak") sw->wordBreak = std::atoi(argv[++i]);
    else if (name == "--info-unterminated") sw->infoUnterminated = true;
    else if (name == "--codepage") sw->codePage = argv[++i];
    else if (name == "--reply") {
      int code = 0, status = 0, length = 20;
      std::sscanf(argv[++i], "%d:%d:%d", &code, &status, &length);
      sw->replies[code] = {status, length};
    } else if (name == "--pieces") {
      const auto [code, first] = codeAndValue(argv[++i]);
      std::vector<int> numbers;
      for (const char* at = std::strchr(argv[i], ':'); at && *at; at = std::strchr(at, ',')) numbers.push_back(std::atoi(++at));
      sw->pieces[code] = numbers;
    }
    else if (name == "--oversize") fault(kOversize);
    else if (name == "--short-length") fault(kShortLength);
    else if (name == "--unknown") fault(kUnknown);
    else if (name == "--skip-seq") fault(kSkipSeq);
    else if (name == "--wait-notices") fault(kWaitNotices);
    else if (name == "--shutdown") fault(kShutdown);
    else if (name == "--disconnect") fault(kDisconnect);
    else if (name == "--drop-mid") fault(kDropMid);
    else if (name == "--junk-record") fault(kJunkRecord);
    else if (name == "--drop-after") sw->dropAfter = std::atoi(argv[++i]);
    else if (name == "--fragment") sw->fragment = std::atoi(argv[++i]);
    else if (name == "--delay-ms") sw->delayMs = std::atoi(argv[++i]);
    else if (name == "--engine") g_engineDb = argv[++i];
    else if (name == "--self-service") g_selfService = true;
    else {
      std::fprintf(stderr, "standin: unknown switch %s\n", name.c_str());
      std::exit(2);
    }
  }
}

// Engine mode: a server process of its own serves the connection to its
// end; the broker goes back to accepting.
void serveInChild(Client& client, int mainFd, int altFd) {
  const pid_t pid = fork();
  if (pid != 0) {
    ::close(client.fd);
    return;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  ::close(mainFd);
  ::close(altFd);
  while (serve(client)) {
  }
  std::fprintf(g_log, "conn=%d closed\n", client.number);
  std::fflush(g_log);
  standin::engineClose();
  ::close(client.fd);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  // "--record TABLE N..." prints the stored record of integer fields 2...
  // of the table in hex, for tests that link no record format of their own.
  if (argc >= 3 && std::strcmp(argv[1], "--record") == 0) {
    std::vector<int32_t> values;
    for (int i = 3; i < argc; ++i) values.push_back(std::atoi(argv[i]));
    for (uint8_t byte : standin::integerRecord(std::atoi(argv[2]), values)) std::printf("%02x", byte);
    std::printf("\n");
    return 0;
  }
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) return 1;
  parse(argc, argv);
  if (!g_log) g_log = stderr;
  // Engine-mode server processes are reaped as they end.
  signal(SIGCHLD, SIG_IGN);
  const int main = listenOn();
  const int alt = listenOn();
  g_mainPort = portOf(main);
  g_altPort = portOf(alt);
  std::printf("PORTS %d %d\n", g_mainPort, g_altPort);
  std::fflush(stdout);
  std::vector<Client> clients;
  int accepted = 0;
  for (;;) {
    std::vector<pollfd> fds = {{main, POLLIN, 0}, {alt, POLLIN, 0}};
    for (const Client& client : clients) fds.push_back({client.fd, POLLIN, 0});
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) return 3;
    for (size_t i = 0; i < 2; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      const int fd = ::accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Client client;
      client.fd = fd;
      client.number = ++accepted;
      client.sw = static_cast<size_t>(accepted) < g_conn.size() ? g_conn[static_cast<size_t>(accepted)] : g_conn[0];
      std::fprintf(g_log, "conn=%d accepted port=%d\n", accepted, i == 0 ? g_mainPort : g_altPort);
      std::fflush(g_log);
      if (!g_engineDb.empty()) {
        serveInChild(client, main, alt);
        continue;
      }
      clients.push_back(client);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (!fds[i].revents) continue;
      Client& client = clients[i - 2];
      if (!serve(client)) {
        std::fprintf(g_log, "conn=%d closed\n", client.number);
        std::fflush(g_log);
        ::close(client.fd);
        client.fd = -1;
      }
    }
    std::erase_if(clients, [](const Client& client) { return client.fd < 0; });
  }
}
