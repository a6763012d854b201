#include "support/stand_in.hpp"

#include "support/fake_mojang.hpp"
#include "support/loader_hosts.hpp"

namespace quarn::test {

// Output is flushed before the sleep or exit, so every line reaches the reader first. With several
// "--assetsDir" options the last one wins, and without one every asset is "missing". The child
// runs under sh with inherited streams, so "CHILD" names the shell's pid, which `exec sleep`
// keeps.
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
        String assets = System.getProperty("standin.assets");
        if (assets != null) {
            String dir = null;
            for (int i = 0; i + 1 < args.length; i++) if (args[i].equals("--assetsDir")) dir = args[i + 1];
            for (String name : assets.split(",")) {
                boolean found = dir != null && new java.io.File(dir, name).isFile();
                System.out.println("ASSET " + name + (found ? " found" : " missing"));
            }
        }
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

// The jar holds that single entry and nothing else.
std::string stand_in_jar() {
    return make_zip({{"StandIn.class", compile_java_class(kStandInSource, "StandIn")}});
}

}  // namespace quarn::test
