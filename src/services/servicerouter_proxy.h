// The service-router client: what the program's main asks of it.
#pragma once

// True when some argv[i] with i < argc - 1 (argv[0] included) is
// "-connect_servicerouter", "-sr_connect_servicerouter_host" or
// "-sr_connect_servicerouter_port", that is, one of them is followed by a
// value. argv is not changed.
bool hasServiceRouterConnectOption(int argc, char** argv);
