// The cluster library's questions about where its resources run.
#pragma once

#include <span>

namespace corv::ha {

// The resources that run on a node once it has started, in the order they
// are asked about.
inline constexpr const char *kStartedResources[] = {"CONF_SYNC", "INFO_SET", "CHECKPOINT_LAST", "DRBD"};

enum class Quantifier { kAll, kAny };

// Asks, resource by resource in the given order, whether each runs on the
// host, and stops as soon as the answer is known: true when all (kAll) or
// any (kAny) of them do.
bool ResourcesOnHost(const char *szHost, Quantifier quantifier, std::span<const char *const> resources);

} // namespace corv::ha
