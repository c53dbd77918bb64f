/*
 * Creates a throwaway PostgreSQL cluster in a temporary folder, runs it through the server's own
 * command-line programs and removes it on destruction. The constructor finds the programs, picks
 * the user to run as, prepares the folders, runs initdb and starts the server; a step that fails
 * puts its reason in why_ and returns before ok_ is set. Every program goes through RunProgram,
 * which collects its output and reduces its exit to true or false. Server programs run as the
 * cluster's owner, psql as the current user.
 */
#include "postgres_cluster.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace db_test {
namespace {

namespace fs = std::filesystem;

// The newest server's programs: Debian keeps them under
// /usr/lib/postgresql/<version>/bin, outside PATH.
std::string FindServerPrograms() {
  glob_t found{};
  std::vector<std::string> folders;
  if (glob("/usr/lib/postgresql/*/bin/initdb", 0, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      folders.push_back(fs::path(found.gl_pathv[i]).parent_path().string());
    }
  }
  globfree(&found);
  // Versions compare as numbers, because as text "9.6" would sort after "15" and be taken for the
  // newest.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(fs::path(a).parent_path().filename().c_str()) <
           std::atoi(fs::path(b).parent_path().filename().c_str());
  });
  if (!folders.empty()) return folders.back();
  const char* path = std::getenv("PATH");
  std::string rest = path != nullptr ? path : "";
  for (size_t start = 0; start <= rest.size();) {
    size_t end = rest.find(':', start);
    if (end == std::string::npos) end = rest.size();
    const fs::path dir = rest.substr(start, end - start);
    if (!dir.empty() && access((dir / "initdb").c_str(), X_OK) == 0 &&
        access((dir / "pg_ctl").c_str(), X_OK) == 0) {
      // Links are resolved so that the other programs, psql included, are taken from the folder
      // where initdb really lives.
      return fs::canonical(dir / "initdb").parent_path().string();
    }
    start = end + 1;
  }
  return "";
}

// Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. Returns
// 0 on failure.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// Runs the program, as another user when uid is set, with stdout and
// stderr collected. True when it exits 0.
bool RunProgram(const std::vector<std::string>& args, bool asOther, uid_t uid, gid_t gid,
                std::string* out) {
  int pipeFds[2];
  // Close-on-exec leaves the new program only the copies made by dup2, not the pipe's original
  // descriptors.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return false;
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    const int devNull = open("/dev/null", O_RDONLY);
    if (devNull >= 0) dup2(devNull, 0);
    // Groups must be dropped before the user: after setuid the process no longer has the right to
    // change them. A failure ends the child rather than running the program as root.
    if (asOther && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)) _exit(126);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // execv does not search PATH, so the first argument must be a path to the program.
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent's copy of the write end must go, or the read loop below would never see end of
  // file.
  close(pipeFds[1]);
  std::string text;
  char buffer[4096];
  // The pipe is drained before waiting; a child with more output than the pipe holds would
  // otherwise block while the parent waits for it.
  for (ssize_t got; (got = read(pipeFds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  close(pipeFds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (out != nullptr) *out = text;
  // A program killed by a signal counts as failed, whatever it printed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool PostgresCluster::Required() {
  const char* value = std::getenv("DB_UTILS_REQUIRE_POSTGRES");
  return value != nullptr && std::string(value) == "1";
}

PostgresCluster::PostgresCluster(Options options) : options_(options) {
  bin_ = FindServerPrograms();
  if (bin_.empty()) {
    why_ = "no PostgreSQL server is installed (initdb and pg_ctl of Debian's postgresql package)";
    return;
  }
  // PostgreSQL refuses to run as root, so root hands the cluster to nobody.
  if (geteuid() == 0) {
    const passwd* nobody = getpwnam("nobody");
    if (nobody == nullptr) {
      why_ = "running as root, and there is no user 'nobody' to run PostgreSQL as";
      return;
    }
    asOther_ = true;
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
  }
  const char* tmp = std::getenv("TMPDIR");
  // nobody must pass through the folders above the cluster: /tmp then.
  const bool ownTmp = !asOther_ && tmp != nullptr && *tmp;
  std::string pattern = std::string(ownTmp ? tmp : "/tmp") + "/dbutil-pg-XXXXXX";
  // mkdtemp replaces the X characters in place, so pattern holds the real path afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    why_ = std::string("cannot make a folder for the cluster: ") + std::strerror(errno);
    return;
  }
  // Set as soon as the folder exists, so the destructor removes it even when a later step fails.
  root_ = pattern;
  socketDir_ = root_ + "/socket";
  mkdir(socketDir_.c_str(), 0700);
  if (asOther_) {
    // The owner may enter the folders; the parent must be passable.
    if (chown(root_.c_str(), uid_, gid_) != 0 || chown(socketDir_.c_str(), uid_, gid_) != 0) {
      why_ = std::string("cannot give the cluster's folder to nobody: ") + std::strerror(errno);
      return;
    }
  }
  std::string out;
  // Connections over the socket need no password, which is how Psql gets in; those over TCP must
  // give one.
  if (!RunAsOwner({bin_ + "/initdb", "-D", root_ + "/data", "-U", "postgres", "-E", "UTF8",
                   "--locale=C", "--auth-local=trust", "--auth-host=scram-sha-256", "--no-sync"},
                  &out)) {
    why_ = "initdb failed: " + out;
    return;
  }
  // Chosen once and kept, so connection strings stay valid when the server is stopped and started
  // again.
  port_ = FreeLoopbackPort();
  if (!Start()) return;
  ok_ = true;
}

PostgresCluster::~PostgresCluster() {
  // Immediate mode skips the shutdown checkpoint, which would be wasted on data about to be
  // deleted.
  if (running_) Stop("immediate");
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

bool PostgresCluster::RunAsOwner(const std::vector<std::string>& args, std::string* out) const {
  return RunProgram(args, asOther_, uid_, gid_, out);
}

bool PostgresCluster::Start() {
  std::string settings = "-k " + socketDir_ + " -p " + std::to_string(port_) +
                         " -c listen_addresses=127.0.0.1 -c max_connections=60"
                         " -c shared_buffers=64MB";
  if (!options_.durable) settings += " -c fsync=off -c full_page_writes=off";
  std::string out;
  // The log file matters beyond logging: a server that inherited the pipe as its output would keep
  // it open, and RunProgram would go on reading until the server ended.
  if (!RunAsOwner({bin_ + "/pg_ctl", "-D", root_ + "/data", "-l", root_ + "/server.log", "-w",
                   "-t", "60", "-o", settings, "start"},
                  &out)) {
    why_ = "pg_ctl start failed: " + out;
    return false;
  }
  running_ = true;
  return true;
}

bool PostgresCluster::Stop(const std::string& mode) {
  std::string out;
  const bool stopped = RunAsOwner(
      {bin_ + "/pg_ctl", "-D", root_ + "/data", "-m", mode, "-w", "-t", "60", "stop"}, &out);
  // After a failed stop running_ stays true, so the destructor tries again.
  if (stopped) running_ = false;
  return stopped;
}

std::string PostgresCluster::ConnInfo(const std::string& database) const {
  // A host that starts with a slash is taken by libpq as a socket folder. The port is still needed
  // because it is part of the socket's file name.
  return "host=" + socketDir_ + " port=" + std::to_string(port_) + " user=postgres dbname=" +
         database;
}

std::string PostgresCluster::TcpConnInfo(const std::string& database, const std::string& user,
                                         const std::string& password) const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=" + user +
         " password=" + password + " dbname=" + database;
}

bool PostgresCluster::PsqlArgs(const std::string& database, const std::vector<std::string>& args,
                               std::string* out) const {
  // These options skip the user's psqlrc and print bare values, so "SELECT 1" yields just 1 and a
  // newline. ON_ERROR_STOP makes a script given with -f stop at its first error and exit nonzero,
  // which RunProgram reports as false.
  std::vector<std::string> all{bin_ + "/psql", "-X", "-A", "-t", "-q", "-v", "ON_ERROR_STOP=1",
                               "-h", socketDir_, "-p", std::to_string(port_), "-U", "postgres",
                               "-d", database};
  all.insert(all.end(), args.begin(), args.end());
  // psql is a client: it runs as this process's user.
  return RunProgram(all, false, 0, 0, out);
}

bool PostgresCluster::Psql(const std::string& database, const std::string& sql,
                           std::string* out) const {
  // psql sends the whole -c text as one request, so several statements run as one transaction
  // unless the text has its own BEGIN and COMMIT.
  return PsqlArgs(database, {"-c", sql}, out);
}

}  // namespace db_test
