// The cluster library: whether the appliance runs as one node of a two-node
// high-availability cluster and in what state, the cluster configuration
// file, the priority raised while a storage worker serves a cluster query,
// the messages the two nodes exchange, the package's state files, the
// cluster lock files, and the resource manager's and nodes' operations.
// The library keeps nothing in memory between calls. Answers are numbers;
// texts go into the caller's buffers or come back as standard strings and
// sets that the caller holds. Standard containers are used inside, but no
// C++ exception leaves a routine: when memory runs out the routine returns
// its failure value (ERR_OUT_OF_MEMORY in the error state).
#pragma once

#include "halib/log.h"
#include "halib/package.h"
#include "halib/state.h"
#include "halib/conf.h"
#include "halib/priority.h"
#include "halib/message.h"
#include "halib/util.h"
#include "halib/resource_lock.h"
#include "halib/crm.h"
