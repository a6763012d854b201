#include "support/stand_in.hpp"

#include <chrono>
#include <fstream>

#include "platform/process.hpp"
#include "support/fake_mojang.hpp"
#include "support/temp_dir.hpp"

namespace quarn::test {

namespace fs = std::filesystem;

const std::string_view kStandInSource = R"(
import java.lang.management.ManagementFactory;
import java.nio.file.Paths;

public class StandIn {
    public static void main(String[] args) throws Exception {
        System.out.println("CWD " + Paths.get("").toAbsolutePath());
        System.out.println("CP " + System.getProperty("java.class.path"));
        for (String a : ManagementFactory.getRuntimeMXBean().getInputArguments()) System.out.println("JVM " + a);
        for (String a : args) System.out.println("ARG " + a);
        System.out.print("windows line\r\n");
        System.out.println("\tindented");
        System.out.println("   ");
        System.err.println("on stderr");
        String exit = System.getProperty("standin.exit");
        if (exit != null) {
            System.out.flush();
            Thread.sleep(Long.parseLong(System.getProperty("standin.delay", "0")));
            System.exit(Integer.parseInt(exit));
        }
        System.out.flush();
        new ProcessBuilder("sh", "-c", "echo CHILD $$; exec sleep 300").inheritIO().start();
        Thread.sleep(300000);
    }
}
)";

Result<std::string> stand_in_jar(const fs::path& scratch) {
    std::error_code ec;
    fs::create_directories(scratch / "src", ec);
    const fs::path src = scratch / "src/StandIn.java";
    std::ofstream(src, std::ios::binary) << kStandInSource;
    platform::SpawnOptions javac;
    javac.program = "javac";
    javac.args = {"--release", "8", "-d", (scratch / "classes").string(), src.string()};
    auto built = platform::run_capture(javac, std::chrono::seconds(120));
    if (!built) return fail("javac: " + built.error());
    if (!built->status.success()) return fail("javac: " + built->err);
    return make_zip({{"StandIn.class", read_text(scratch / "classes/StandIn.class")}});
}

}  // namespace quarn::test
