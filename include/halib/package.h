// What the system takes from the cluster package and the cluster stack
// (Pacemaker over Corosync): their state files, tools and message handler.
// Neither belongs to the system; these are the only places it meets them.
#pragma once

// The package's directories; systems without the package carry built-in
// copies of its tools.
#define HA_PACKAGE_DIR "/var/packages/Twinhold"
#define HA_PACKAGE_INFO HA_PACKAGE_DIR "/INFO"
#define HA_PACKAGE_TARGET HA_PACKAGE_DIR "/target"
#define HA_BUILTIN_DIR "/usr/corv/corvha"

// The cluster configuration file, the package's default copy and the read
// cache of single values.
#define HA_CONF_FILE "/usr/corv/etc/packages/Twinhold/ha.conf"
#define HA_CONF_DEFAULT_FILE HA_PACKAGE_TARGET "/etc/ha.conf"
#define HA_CONF_CACHE_FILE "/tmp/.ha.conf"

// Cluster mode and role. The package writes the positive flag files; the
// library writes only the negative cluster-mode flag.
#define HA_RUNNING_FLAG "/tmp/.ha.running"
#define HA_NOT_RUNNING_FLAG "/tmp/.ha.not.running"
#define HA_ROLE_ACTIVE_FLAG "/tmp/ha_role_active"
// The board key and the system key that enable cluster mode.
#define HA_BOARD_CONF "/etc.defaults/corvinfo.conf"
#define HA_BOARD_SUPPORT_KEY "support_ha"
#define HA_SYSTEM_CONF "/etc/corvinfo.conf"
#define HA_SYSTEM_RUN_KEY "runha"

// The stack's daemons and the resource manager's view of the nodes.
#define HA_COROSYNC_PID_FILE "/var/run/corosync.pid"
#define HA_PACEMAKER_PID_FILE "/var/run/pacemaker.pid"
#define HA_STATE_DIR "/tmp/ha/"
#define HA_NODE_STATUS_FILE HA_STATE_DIR "ha_node_status"

// This appliance's own host name while it is a cluster node: the first
// file that opens.
#define HA_SAVED_HOSTNAME_FILE "/tmp/.ha.hostname.original"
#define HA_SAVED_HOSTNAME_FALLBACK "/var/lib/ha/ha.hostname.original"

// Binding progress, binding and safe-mode flags, address lists and the
// synchronisation logs ("%s" is the log prefix).
#define HA_STATUS_FILE "/tmp/.ha.status"
#define HA_PASSIVE_BINDING_FLAG "/tmp/.ha_passive_is_binding"
#define HA_SAFEMODE_FLAG "/var/lib/ha/ha.safemode.info"
#define HA_LOCAL_ADDRESS_LIST "/var/lib/ha//ip.local"
#define HA_REMOTE_ADDRESS_LIST "/var/lib/ha//ip.remote"
#define HA_SYNC_LOG_LEFT_FORMAT "/var/lib/ha/sync/%sleft.log"
#define HA_SYNC_LOG_RIGHT_FORMAT "/var/lib/ha/sync/%sright.log"

// The stack's tools as the package installs them, and the IP resource agent.
#define HA_TOOL_DIR HA_PACKAGE_TARGET "/usr/bin/"
#define HA_TOOL_CIBADMIN HA_TOOL_DIR "cibadmin"
#define HA_TOOL_CRM HA_TOOL_DIR "crm"
#define HA_TOOL_CRM_RESOURCE HA_TOOL_DIR "crm_resource"
#define HA_TOOL_CRM_NODE HA_TOOL_DIR "crm_node"
#define HA_TOOL_COROSYNC_OBJCTL HA_TOOL_DIR "corosync-objctl"
#define HA_OCF_ROOT HA_PACKAGE_TARGET "/lib/ocf"
#define HA_IP_AGENT HA_OCF_ROOT "/resource.d/corvanta/IPaddr2"
// The tools' environment: the PATH entries and OCF_ROOT they expect.
#define HA_ENV_PACKAGE_SBIN HA_PACKAGE_TARGET "/sbin:"
#define HA_ENV_PACKAGE_USR_BIN HA_PACKAGE_TARGET "/usr/bin:"
#define HA_ENV_OCF_ROOT HA_OCF_ROOT "/"

// The package's control tool, message handler and rsync password file, in
// the package and built in; the peer's rsync daemon.
#define HA_CONTROL_TOOL HA_PACKAGE_TARGET "/sbin/corvha"
#define HA_BUILTIN_CONTROL_TOOL HA_BUILTIN_DIR "/sbin/corvha"
#define HA_HANDLER_SCRIPT HA_PACKAGE_TARGET "/sbin/handle_ais.sh"
#define HA_BUILTIN_HANDLER_SCRIPT HA_BUILTIN_DIR "/sbin/handle_ais.sh"
#define HA_HANDLER_WORK_COPY HA_STATE_DIR "handle_ais.sh"
#define HA_RSYNC_PASSWORD_FILE HA_PACKAGE_DIR "/etc/confsync/rsync.pw"
#define HA_BUILTIN_RSYNC_PASSWORD_FILE HA_BUILTIN_DIR "/etc/confsync/rsync.pw"
#define HA_RSYNC_PORT 874
#define HA_RSYNC_MODULE "corvha_root"
// The tools the kernel-setting synchronisation uses.
#define HA_LINKED_CONTROL_TOOL "/usr/local/bin/corvha"
#define HA_LINKED_CRM_NODE "/usr/local/bin/crm_node"
#define HA_SYSTEM_CRM_NODE "/usr/bin/crm_node"
#define HA_BIN_CRM_NODE "/bin/crm_node"
