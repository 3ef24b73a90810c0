# After the .te: the one role and user, and the initial sids' contexts.
role r;
role r types domain;
user u roles { r } level s0 range s0 - s0:c0;

sid kernel u:r:kernel:s0
sid unlabeled u:object_r:unlabeled:s0
