# The part of an Android 7 platform policy that zuvkeeper.te stands on,
# written here so that checkpolicy can compile the file without a platform
# tree: the classes and permissions it names, the macros it uses (as the
# platform's te_macros and global_macros define them, cut to what they
# expand to for a daemon), and the types and attributes it meets. Read
# before the .te; tail.m4 after it.
class security
class process
class file
class dir
class lnk_file
class sock_file
class fifo_file
class capability
class rawip_socket
class udp_socket
class tcp_socket
class unix_stream_socket
class unix_dgram_socket
class netlink_route_socket
class chr_file

sid kernel
sid unlabeled

common file { ioctl read write create getattr setattr lock relabelfrom relabelto append unlink link rename execute swapon quotaon mounton open }
common socket { ioctl read write create getattr setattr lock relabelfrom relabelto append bind connect listen accept getopt setopt shutdown recvfrom sendto name_bind }

class security { load_policy }
class process { fork transition sigchld sigkill sigstop signull signal getsched setsched getsession getpgid setpgid getcap setcap getattr setrlimit noatsecure siginh rlimitinh }
class file inherits file { execute_no_trans entrypoint execmod }
class dir inherits file { add_name remove_name reparent search rmdir }
class lnk_file inherits file
class sock_file inherits file
class fifo_file inherits file
class capability { chown dac_override dac_read_search fowner fsetid kill setgid setuid setpcap linux_immutable net_bind_service net_broadcast net_admin net_raw ipc_lock ipc_owner sys_module sys_rawio sys_chroot sys_ptrace sys_pacct sys_admin sys_boot sys_nice sys_resource sys_time sys_tty_config mknod lease audit_write audit_control setfcap }
class rawip_socket inherits socket { node_bind }
class udp_socket inherits socket { node_bind }
class tcp_socket inherits socket { node_bind name_connect }
class unix_stream_socket inherits socket { connectto }
class unix_dgram_socket inherits socket
class netlink_route_socket inherits socket { nlmsg_read nlmsg_write }
class chr_file inherits file { execute_no_trans entrypoint execmod }

sensitivity s0;
dominance { s0 }
category c0;
level s0:c0;
mlsconstrain file { read } (l1 dom l2);

# global_macros
define(`x_file_perms', `{ getattr execute execute_no_trans }')
define(`r_file_perms', `{ getattr open read ioctl lock }')
define(`w_file_perms', `{ open append write lock }')
define(`rw_file_perms', `{ r_file_perms w_file_perms }')
define(`create_file_perms', `{ create rename setattr unlink rw_file_perms }')
define(`r_dir_perms', `{ open getattr read search ioctl }')
define(`w_dir_perms', `{ open search write add_name remove_name lock }')
define(`rw_dir_perms', `{ r_dir_perms w_dir_perms }')
define(`create_socket_perms', `{ create setopt read write getattr setattr lock ioctl bind connect shutdown getopt }')
define(`create_stream_socket_perms', `{ create_socket_perms listen accept }')

# te_macros
define(`domain_trans', `
allow $1 $2:file { getattr open read execute };
allow $1 $3:process transition;
allow $3 $2:file { entrypoint open read execute getattr };
allow $3 $1:process sigchld;
dontaudit $1 $3:process noatsecure;
allow $1 $3:process { siginh rlimitinh };
')
define(`domain_auto_trans', `
domain_trans($1,$2,$3)
type_transition $1 $2:process $3;
')
define(`init_daemon_domain', `
domain_auto_trans(init, $1_exec, $1)
')
define(`net_domain', `
typeattribute $1 netdomain;
')

attribute domain;
attribute appdomain;
attribute netdomain;
attribute exec_type;
attribute file_type;
attribute data_file_type;
attribute fs_type;
attribute dev_type;

type kernel, domain;
type init, domain;
type logd, domain;
type system_server, domain;
type system_app, domain, appdomain;
type unlabeled, file_type;
type rootfs, file_type;
type proc, fs_type;
type proc_net, fs_type;
type device, dev_type;
type socket_device, dev_type;
type null_device, dev_type;
type pmsg_device, dev_type;
type logdw_socket, file_type;
type system_file, file_type;
type system_data_file, file_type, data_file_type;

# What every domain may do (domain.te), as far as the keeper leans on it,
# and no more than Android 7.0 gives: where 7.0's grant to every domain is
# not known here for certain (proc, proc_net), none is written, and the
# keeper's .te asks for what it needs itself, which holds on a device
# either way.
# Its own process, its own /proc/PID (which bears its domain's label), its
# pipes and its unix sockets: the tools' lock is a unix stream socket bound
# to an abstract name, which carries no label.
allow domain self:process { fork sigchld sigkill sigstop signull signal getsched setsched getsession getpgid setpgid getcap setcap getattr setrlimit };
allow domain self:dir r_dir_perms;
allow domain self:file rw_file_perms;
allow domain self:lnk_file { getattr read };
allow domain self:fifo_file rw_file_perms;
allow domain self:unix_stream_socket { create_stream_socket_perms connectto };
allow domain self:unix_dgram_socket { create_socket_perms sendto };
# The root of the file system and /data: searched, never read.
allow domain rootfs:dir search;
allow domain rootfs:lnk_file { read getattr };
allow domain system_data_file:dir { getattr search };
# Running what /system holds.
allow domain system_file:dir { search getattr };
allow domain system_file:file { execute read open getattr };
allow domain system_file:lnk_file { getattr read };
# /dev/null, and the system log (write_logd: logd's socket and pmsg).
allow domain device:dir search;
allow domain socket_device:dir search;
allow domain null_device:chr_file rw_file_perms;
allow domain logdw_socket:sock_file write;
allow domain logd:unix_dgram_socket sendto;
allow domain pmsg_device:chr_file w_file_perms;
# net.te
allow netdomain self:{ udp_socket rawip_socket } create_socket_perms;
allow netdomain self:tcp_socket create_stream_socket_perms;
allow netdomain self:netlink_route_socket { create read getattr write setattr lock append bind connect getopt setopt shutdown nlmsg_read };

# The platform's rules that a device file here must not break: apps hold no
# capabilities, init runs nothing in its own domain, and nothing but init
# loads a policy.
neverallow appdomain self:capability *;
neverallow init { file_type -system_file }:file execute_no_trans;
neverallow { domain -init } kernel:security load_policy;
