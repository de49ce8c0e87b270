#pragma once

// A node process of a simulated network: the node host program
// (support/sim_node_host.cpp) started with a pipe each way, a command sent
// and its reply read, and the process ended with the status it exits with.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "support/sim_node_path.h"
#include "support/sim_node_protocol.h"

extern char** environ;

namespace vorl::testing::sim {

class NodeProcess {
 public:
  // A new process of the node host; nothing when it could not start (a
  // failure of the test is recorded).
  static std::unique_ptr<NodeProcess> spawn(const std::string& label) {
    // A node that died must fail the test, not end it with a signal.
    ::signal(SIGPIPE, SIG_IGN);
    int to_child[2];
    int from_child[2];
    if (::pipe2(to_child, O_CLOEXEC) != 0) return failed(label, "pipe");
    if (::pipe2(from_child, O_CLOEXEC) != 0) {
      close_pair(to_child);
      return failed(label, "pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
    // Another build's node host may stand in (VORLNET_SIM_NODE_HOST), to
    // compare libraries on the same network.
    const char* chosen = std::getenv("VORLNET_SIM_NODE_HOST");
    std::string program = chosen != nullptr && *chosen != '\0' ? chosen : VORLNET_SIM_NODE_HOST;
    char* argv[] = {program.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    if (spawned != 0) {
      ::close(to_child[1]);
      ::close(from_child[0]);
      return failed(label, "spawn");
    }
    return std::unique_ptr<NodeProcess>(new NodeProcess(label, pid, to_child[1], from_child[0]));
  }

  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;
  ~NodeProcess() { quit(); }

  // The reply to `command`; nothing when the process is gone (a failure of
  // the test is recorded once).
  std::optional<MessageReader> call(const MessageWriter& command) {
    if (gone_) return std::nullopt;
    std::optional<MessageReader> reply;
    if (command.send(to_)) reply = MessageReader::receive(from_);
    if (!reply) broke("stopped answering");
    return reply;
  }
  // Sends without waiting: the reply is read by `receive`, so that several
  // processes work on their commands at once.
  bool post(const MessageWriter& command) {
    if (!gone_ && command.send(to_)) return true;
    broke("stopped reading");
    return false;
  }
  std::optional<MessageReader> receive() {
    if (gone_) return std::nullopt;
    std::optional<MessageReader> reply = MessageReader::receive(from_);
    if (!reply) broke("stopped answering");
    return reply;
  }
  bool gone() const { return gone_; }

  // Asks the process to end and waits for it; an exit status other than 0
  // (a sanitizer's report, a crash) fails the test.
  void quit() {
    if (pid_ <= 0) return;
    if (!gone_) (void)MessageWriter(Command::Quit).send(to_);
    ::close(to_);
    ::close(from_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      ADD_FAILURE() << "node process " << label_ << " ended with status " << status;
    }
  }

 private:
  NodeProcess(std::string label, pid_t pid, int to, int from)
      : label_(std::move(label)), pid_(pid), to_(to), from_(from) {}

  static std::unique_ptr<NodeProcess> failed(const std::string& label, const char* what) {
    ADD_FAILURE() << "node process " << label << ": " << what << " failed, errno " << errno;
    return nullptr;
  }
  static void close_pair(int fds[2]) {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void broke(const char* what) {
    if (!gone_) ADD_FAILURE() << "node process " << label_ << " " << what;
    gone_ = true;
  }

  std::string label_;
  pid_t pid_;
  int to_;
  int from_;
  bool gone_ = false;
};

}  // namespace vorl::testing::sim
