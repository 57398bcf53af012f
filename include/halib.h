// The cluster library: whether the appliance runs as one node of a two-node
// high-availability cluster and in what state, the cluster configuration
// file, the priority raised while a storage worker serves a cluster query,
// the messages the two nodes exchange, the package's state files, the
// cluster lock files, and the resource manager's and nodes' operations.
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
