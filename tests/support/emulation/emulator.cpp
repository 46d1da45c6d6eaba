#include "tests/support/emulation/emulator.hpp"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace korva::test {
namespace {

using std::chrono::steady_clock;

// For a whole run. It only ends one that hangs, so it is far more than a loaded machine needs.
constexpr std::chrono::seconds run_time_limit(180);

path numbered_log(const std::string& name) {
    for (int number = 1;; ++number)
        if (const path file = scratch_file(name + "-" + std::to_string(number) + ".log"); !exists(file))
            return write_scratch_file(file.filename(), "");
}

} // namespace

channel::channel(deadline time_limit) : limit(time_limit) {
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
        throw std::runtime_error("cannot make a socket pair");
    near_end = ends[0];
    far_end = ends[1];
    fcntl(near_end, F_SETFD, FD_CLOEXEC);
}

channel::~channel() {
    close(near_end);
    close_far_end();
}

std::string channel::chardev(const std::string& id) const {
    return "socket,id=" + id + ",fd=" + std::to_string(far_end);
}

void channel::close_far_end() {
    if (far_end >= 0)
        close(std::exchange(far_end, -1));
}

void channel::send(std::string_view text) const {
    if (::send(near_end, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("QEMU has ended");
}

void channel::receive_more() {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(limit - steady_clock::now()).count();
    if (pollfd waiting{near_end, POLLIN, 0}; left <= 0 || poll(&waiting, 1, static_cast<int>(left)) <= 0)
        throw std::runtime_error("the time limit passed with no answer from QEMU");
    char buffer[8192];
    const ssize_t count = ::read(near_end, buffer, sizeof buffer);
    if (count <= 0)
        throw std::runtime_error("QEMU has ended");
    received.append(buffer, count);
}

std::string channel::receive(usize count) {
    while (received.size() < count)
        receive_more();
    std::string text = received.substr(0, count);
    received.erase(0, count);
    return text;
}

std::string channel::receive_through(std::string_view mark) {
    while (received.find(mark) == std::string::npos)
        receive_more();
    return receive(received.find(mark) + mark.size());
}

emulator::emulator(const arguments& options)
    : limit(steady_clock::now() + run_time_limit), serial_log(numbered_log("serial")), qemu_log(numbered_log("qemu")),
      monitor_channel(limit), debugger_channel(limit) {
    arguments command = arguments{"qemu-system-x86_64", "-nodefaults", "-display", "none", "-no-reboot"} +
                        arguments{"-serial", "file:" + serial_log.string()} +
                        arguments{"-chardev", monitor_channel.chardev("monitor"), "-mon", "monitor"} + options;
    // A connected debugger stops the machine, so there is one only for a machine that starts stopped.
    if (std::ranges::count(options, "-S") != 0)
        command = command + arguments{"-chardev", debugger_channel.chardev("gdb"), "-gdb", "chardev:gdb"};
    qemu = std::make_unique<child_process>(command, qemu_log);
    monitor_channel.close_far_end();
    debugger_channel.close_far_end();
}

emulator::~emulator() {
    qemu.reset();
    if (testing::Test::HasFailure() || std::uncaught_exceptions() > exceptions_at_start)
        std::cout << read_text(qemu_log) << "The serial log, kept as " << serial_log << ":\n" << serial() << '\n';
}

std::string emulator::serial() const {
    std::string text = read_text(serial_log);
    std::erase(text, '\r');
    return text;
}

void emulator::wait_until(const std::string& what, const std::function<bool()>& condition) {
    for (;;) {
        const bool ended = qemu->has_ended();
        if (condition())
            return;
        if (ended)
            throw std::runtime_error("QEMU ended with status " + std::to_string(qemu->exit_status()) + " before " +
                                     what);
        if (steady_clock::now() > limit)
            throw std::runtime_error("the time limit passed before " + what);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void emulator::wait_for_text(const std::string& text) {
    wait_until('"' + text + '"', [&] { return serial().find(text) != std::string::npos; });
}

void emulator::wait_for_halt() {
    wait_until("a halt", [this] {
        const std::string registers = monitor("info registers");
        std::smatch flags;
        return std::regex_search(registers, flags, std::regex("[ER]FL=([0-9a-f]+).*HLT=1")) &&
               !(std::stoul(flags[1], nullptr, 16) & 0x200);
    });
}

int emulator::wait_for_exit() {
    wait_until("its end", [this] { return qemu->has_ended(); });
    return qemu->exit_status();
}

kernel_report emulator::wait_for_report() {
    wait_until("the kernel's verdict", [this] {
        const std::string text = serial();
        return text.find('\n', text.find("verdict: ")) != std::string::npos;
    });
    return kernel_report(serial());
}

std::string emulator::monitor(const std::string& command) {
    constexpr std::string_view prompt = "(qemu) ";
    if (!std::exchange(monitor_greeted, true))
        monitor_channel.receive_through(prompt);
    monitor_channel.send(command + "\n");
    monitor_channel.receive_through("\r\n"); // the echo
    std::string answer = monitor_channel.receive_through(prompt);
    answer.resize(answer.size() - prompt.size());
    std::erase(answer, '\r');
    return answer;
}

void emulator::command_silently(const std::string& command) {
    if (const std::string complaint = monitor(command); !complaint.empty())
        throw std::runtime_error(complaint);
}

picture emulator::take_picture() {
    const path file = scratch_file("screen.ppm");
    command_silently("screendump \"" + file.string() + "\"");
    const std::string content = read_text(file);
    std::istringstream header(content);
    std::string magic, width, height, brightest;
    if (!(header >> magic >> width >> height >> brightest) || magic != "P6")
        throw std::runtime_error("QEMU's picture is no PPM file");
    return {width + "x" + height, content.substr(usize(header.tellg()) + 1)};
}

bytes emulator::read_memory(u64 physical_address, u64 length) {
    const path file = scratch_file("memory.bin");
    command_silently("pmemsave " + hex(physical_address) + " " + hex(length) + " \"" + file.string() + "\"");
    return read_file(file);
}

kernel_report boot_soundly(const arguments& options) {
    constexpr int sound_status = 33;
    emulator machine(options + exit_device);
    const kernel_report report = machine.wait_for_report();
    EXPECT_TRUE(report.sound());
    EXPECT_EQ(machine.wait_for_exit(), sound_status);
    return report;
}

} // namespace korva::test
