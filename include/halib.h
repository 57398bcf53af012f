// The cluster library: whether the appliance runs as one node of a two-node
// high-availability cluster and in what state, the cluster configuration
// file, the priority raised while a storage worker serves a cluster query,
// and the messages the two nodes exchange.
#pragma once

#include "halib/log.h"
#include "halib/package.h"
#include "halib/state.h"
#include "halib/conf.h"
#include "halib/priority.h"
#include "halib/message.h"
