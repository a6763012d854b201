/*
 * Reads a launch request from the page's JSON into LaunchOpts, one named field at a time through
 * ObjectReader. finish reports any reading error; otherwise the filled options are returned.
 */
#include "launch/launch_opts.hpp"

namespace quarn::launch {

Result<LaunchOpts> LaunchOpts::from_json(const json& j) {
    LaunchOpts o;
    ObjectReader r(j, "LaunchOpts");
    r.field("root", o.root)
        .field("id", o.id)
        .field("java", o.java)
        .field("memory", o.memory)
        .field("username", o.username)
        .field("source", o.source)
        .field("account", o.account)
        .field("server", o.server)
        .field("width", o.width)
        .field("height", o.height)
        .field("extra_jvm", o.extra_jvm)
        .field("isolation", o.isolation);
    if (auto ok = r.finish(); !ok) return std::unexpected(ok.error());
    return o;
}

}  // namespace quarn::launch
