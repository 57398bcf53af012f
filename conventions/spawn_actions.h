// posix_spawn's set-up objects owned like any other resource.
#pragma once

#include <spawn.h>

namespace corv {

// posix_spawn's file actions and attributes, destroyed on every path out.
class SpawnActions {
public:
    // ready_ records whether init returned 0; the destructor destroys the actions only then, so
    // actions whose init failed are never destroyed.
    SpawnActions() : ready_(posix_spawn_file_actions_init(&actions_) == 0) {}
    ~SpawnActions()
    {
        if (ready_) {
            posix_spawn_file_actions_destroy(&actions_);
        }
    }
    // Not copyable: two copies would destroy the same actions twice.
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;

    bool ready() const { return ready_; }
    // The pointer handed to posix_spawn, valid only while this object lives and worth passing only
    // when ready() is true.
    posix_spawn_file_actions_t *get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_ {};
    bool ready_;
};

class SpawnAttributes {
public:
    // The same rule for the attributes: destroyed only when init succeeded.
    SpawnAttributes() : ready_(posix_spawnattr_init(&attributes_) == 0) {}
    ~SpawnAttributes()
    {
        if (ready_) {
            posix_spawnattr_destroy(&attributes_);
        }
    }
    SpawnAttributes(const SpawnAttributes &) = delete;
    SpawnAttributes &operator=(const SpawnAttributes &) = delete;

    bool ready() const { return ready_; }
    posix_spawnattr_t *get() { return &attributes_; }

private:
    posix_spawnattr_t attributes_ {};
    bool ready_;
};

} // namespace corv
