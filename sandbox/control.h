// The control endpoint under /__control used by tests and demos to inject faults, expire
// links, forget upload sessions and change timings at run time (documented in README.md).
#pragma once

namespace vantri::sandbox {

class HttpServer;
struct Service;

void register_control_routes(HttpServer& server, Service& service);

}  // namespace vantri::sandbox
