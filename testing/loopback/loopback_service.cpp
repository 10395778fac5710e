#include "loopback/loopback_service.h"

#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace loopback {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string LoopbackService::programPath() {
    const char* override = getenv("QUILMO_LOOPBACK_SERVICE");
    return override ? override : QUILMO_LOOPBACK_SERVICE_PATH;
}

LoopbackService::LoopbackService(const std::string& certHost) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quilmo-loopback-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a folder for the loopback service");
    dir_ = pattern;
    std::string program = programPath();
    std::vector<std::string> args = {program, "--dir", dir_, "--cert-host", certHost, "--exit-with-parent"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ + "/service.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::filesystem::remove_all(dir_);
        throw std::runtime_error("cannot start " + program);
    }
    for (int i = 0; i < 1000 && port_ == 0; ++i) {
        std::string text = readText(dir_ + "/port");
        if (!text.empty() && text.back() == '\n')
            port_ = static_cast<uint16_t>(std::stoi(text));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int status = 0;
        if (port_ == 0 && waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            break;
        }
    }
    if (port_ == 0) {
        std::string log = readText(dir_ + "/service.log");
        this->~LoopbackService();
        throw std::runtime_error("the loopback service did not start: " + log);
    }
}

LoopbackService::~LoopbackService() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        dir_.clear();
    }
}

std::string LoopbackService::endpoint() const {
    return "https://localhost:" + std::to_string(port_) + "/caTEST/Norvane/services/velmarkSOAP";
}

std::string LoopbackService::password() const { return readText(dir_ + "/client.pass"); }

void LoopbackService::behave(const std::string& line) const {
    std::string tmp = dir_ + "/behaviour.tmp";
    {
        std::ofstream out(tmp, std::ios::binary);
        out << line << "\n";
    }
    std::filesystem::rename(tmp, dir_ + "/behaviour");
}

std::vector<std::string> LoopbackService::requests(size_t atLeast) const {
    std::vector<std::string> names;
    for (int i = 0; i < 500; ++i) {
        names.clear();
        for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/requests"))
            if (entry.path().extension() == ".http") names.push_back(entry.path().string());
        if (names.size() >= atLeast) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::sort(names.begin(), names.end());
    std::vector<std::string> texts;
    for (const std::string& n : names) texts.push_back(readText(n));
    return texts;
}

std::vector<std::string> LoopbackService::handshakes() const {
    std::vector<std::string> lines;
    std::istringstream in(readText(dir_ + "/handshakes"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace loopback
