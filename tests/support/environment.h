// Environment variables changed for the life of the object (one test, or a block of it) and
// put back as they were afterwards.
#pragma once

#include <cstdlib>
#include <ctime>
#include <map>
#include <optional>
#include <string>

namespace quilmo::test {

class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    // One variable set for the life of the object; a null value unsets it.
    ScopedEnvironment(const std::string& name, const char* value) {
        if (value != nullptr) {
            set(name, value);
        } else {
            unset(name);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                setenv(name.c_str(), value->c_str(), 1);
            } else {
                unsetenv(name.c_str());
            }
        }
        // The C library reads TZ again only when asked to.
        tzset();
    }

    void set(const std::string& name, const std::string& value) {
        remember(name);
        setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        remember(name);
        unsetenv(name.c_str());
    }

private:
    // Only the value from before the first change is put back.
    void remember(const std::string& name) {
        if (saved_.count(name) == 0) {
            const char* value = std::getenv(name.c_str());
            saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quilmo::test
