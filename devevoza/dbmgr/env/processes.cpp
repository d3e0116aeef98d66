#include "devevoza/dbmgr/env/processes.h"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "devevoza/dbmgr/env/env_messages.h"

namespace {

// The fields of /proc/<pid>/stat after the command name: state is the
// first, the start time (clock ticks since boot) the twentieth.
bool readProcessStat(int32_t pid, char* state, uint64_t* startTicks) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  fields >> *state;
  for (int i = 2; i <= 19 && fields >> field; ++i) {
  }
  return static_cast<bool>(fields >> *startTicks);
}

int64_t bootTime() {
  std::ifstream in("/proc/stat");
  std::string key;
  int64_t value = 0;
  while (in >> key) {
    if (key == "btime") {
      in >> value;
      return value;
    }
  }
  return 0;
}

}  // namespace

int utProcessGone(DsmContext* context, int32_t pid, int64_t notBefore) {
  if (pid <= 0) return 1;
  if (kill(pid, 0) != 0) {
    if (errno == ESRCH) return 1;
    if (errno == EPERM) return 0;  // runs under another account
    dbMessageNumber(context, kMsgProcessState, {{pid, errno}});
    return 0;
  }
  char state = '?';
  uint64_t startTicks = 0;
  if (!readProcessStat(pid, &state, &startTicks)) return 0;
  if (state == 'Z' || state == 'X') return 1;  // ended, not yet reaped
  if (notBefore > 0) {
    const int64_t started = bootTime() + static_cast<int64_t>(startTicks / sysconf(_SC_CLK_TCK));
    if (started > notBefore + 1) return 1;  // the id now names a later process
  }
  return 0;
}

void utKillProcess(int32_t pid) {
  if (pid == 0 || pid == 1) return;
  kill(pid, SIGKILL);
}
