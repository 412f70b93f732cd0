// A stand-in for the scan child: it reads the request and document frames and answers the document's first
// line as its facts; "crash" kills it, "hold" marks `<dir>/held` and waits until it is stopped.
#pragma once

#include <filesystem>
#include <string>

namespace dravik_zozo_derez::testsupport {

inline std::string scan_stub_child_script(const std::filesystem::path& dir) {
  return "#!/usr/bin/python3\nDIR = '" + dir.string() + "'\n" + R"(import os, struct, sys, time
inp = sys.stdin.buffer
def read_frame():
    h = inp.read(5)
    n = struct.unpack('<I', h[1:])[0]
    return h[0], inp.read(n)
read_frame()
k, doc = read_frame()
line = doc.split(b'\n')[0]
if line == b'crash':
    os.kill(os.getpid(), 9)
if line == b'hold':
    open(os.path.join(DIR, 'held'), 'w').close()
    time.sleep(600)
sys.stdout.buffer.write(bytes([12]) + struct.pack('<I', len(line)) + line)
sys.stdout.buffer.flush()
)";
}

}  // namespace dravik_zozo_derez::testsupport
