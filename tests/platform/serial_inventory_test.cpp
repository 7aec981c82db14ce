// What a serial device is, read from a small sysfs tree of the test's own: a USB adapter
// (vendor, product, serial number, driver), a USB modem one level nearer its USB device, an
// on-board UART with a driver only, and trees that are missing, damaged or hostile (they give
// less text, never more). The device watcher: nodes appearing in and vanishing from a watched
// folder, and a folder that only appears later.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixtures/pty_pair.h"
#include "platform/device_watch.h"
#include "platform/message_loop.h"
#include "platform/serial.h"
#include "platform/serial_inventory.h"

namespace vantor {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t Generous = 15000;

// A fresh folder, removed with everything in it at the end.
class TTempFolder {
public:
    TTempFolder() {
        std::string pattern = (fs::temp_directory_path() / "vantor-inv-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TTempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void Write(const std::string& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// /dev/null is a character device that is no pty; its kernel name, "null", is what the
// description is looked up under in the fake tree.
class SerialInventory : public ::testing::Test {
protected:
    void SetUp() override { SetSysfsRoot(sys_.Path()); }
    void TearDown() override { SetSysfsRoot({}); }

    // class/tty/null/device -> the tty's device folder, levels below the USB device folder.
    std::string MakeTree(int levelsBelowUsb, const std::string& driver) {
        std::string usb = sys_.Path() + "/devices/pci0/usb1/1-2";
        std::string device = usb;
        for (int i = 0; i < levelsBelowUsb; ++i) device += "/sub" + std::to_string(i);
        fs::create_directories(device);
        fs::create_directories(sys_.Path() + "/bus/usb-serial/drivers/" + driver);
        fs::create_directory_symlink(sys_.Path() + "/bus/usb-serial/drivers/" + driver,
                                     device + "/driver");
        fs::create_directories(sys_.Path() + "/class/tty/null");
        fs::create_directory_symlink(device, sys_.Path() + "/class/tty/null/device");
        return usb;
    }

    TTempFolder sys_;
};

TEST_F(SerialInventory, UsbAdaptersAndUartsAreDescribed) {
    const std::string usb = MakeTree(2, "ftdi_sio");
    Write(usb + "/idVendor", "0403\n");
    Write(usb + "/idProduct", "6001\n");
    Write(usb + "/manufacturer", "FTDI\n");
    Write(usb + "/product", "FT232R USB UART\n");
    Write(usb + "/serial", "A10K3XYZ\n");
    const TSerialDeviceInfo info = InspectSerialDevice("/dev/null");
    EXPECT_EQ(info.KernelName, "null");
    EXPECT_EQ(info.Driver, "ftdi_sio");
    EXPECT_EQ(info.SerialNumber, "A10K3XYZ");
    EXPECT_EQ(DescribeSerialDevice("/dev/null"),
              "FTDI FT232R USB UART (0403:6001) serial A10K3XYZ, driver ftdi_sio");
    // A link to the node describes the node.
    TTempFolder links;
    fs::create_symlink("/dev/null", links.Path() + "/usb-FTDI_FT232R-if00-port0");
    EXPECT_EQ(DescribeSerialDevice(links.Path() + "/usb-FTDI_FT232R-if00-port0"),
              DescribeSerialDevice("/dev/null"));
}

TEST_F(SerialInventory, AnOnBoardUartIsNamedByItsDriverPastTheSerialCoresOwnDevices) {
    // The serial core's port and controller devices sit between the tty and the driver that
    // found the UART; the type file names the UART.
    const std::string pnp = sys_.Path() + "/devices/pnp0/00:00";
    const std::string port = pnp + "/00:00:0/00:00:0.0";
    fs::create_directories(port);
    for (const char* d : {"bus/pnp/drivers/serial", "bus/serial-base/drivers/ctrl",
                          "bus/serial-base/drivers/port"}) {
        fs::create_directories(sys_.Path() + "/" + d);
    }
    fs::create_directory_symlink(sys_.Path() + "/bus/pnp/drivers/serial", pnp + "/driver");
    fs::create_directory_symlink(sys_.Path() + "/bus/serial-base/drivers/ctrl",
                                 pnp + "/00:00:0/driver");
    fs::create_directory_symlink(sys_.Path() + "/bus/serial-base/drivers/port", port + "/driver");
    fs::create_directories(sys_.Path() + "/class/tty/null");
    fs::create_directory_symlink(port, sys_.Path() + "/class/tty/null/device");
    Write(sys_.Path() + "/class/tty/null/type", "4\n");
    EXPECT_EQ(DescribeSerialDevice("/dev/null"), "16550A UART, driver serial");
    Write(sys_.Path() + "/class/tty/null/type", "99\n");
    EXPECT_EQ(DescribeSerialDevice("/dev/null"), "driver serial") << "an unknown type";
}

TEST_F(SerialInventory, AModemOneLevelBelowItsUsbDevice) {
    const std::string usb = MakeTree(1, "cdc_acm");
    Write(usb + "/idVendor", "2341");
    Write(usb + "/idProduct", "0043");
    EXPECT_EQ(DescribeSerialDevice("/dev/null"), "(2341:0043), driver cdc_acm");
}

TEST_F(SerialInventory, DamagedTreesGiveLessText) {
    struct TCase {
        const char* Name;
        std::string Vendor, Product, Serial, Maker;
        std::string Expected;
    };
    const TCase cases[] = {
        {"vendor id not hex", "04x3", "6001", "", "", "driver ftdi_sio"},
        {"product id missing", "0403", "", "", "", "driver ftdi_sio"},
        {"control bytes in the serial", "0403", "6001", std::string("A1\x1b[2J", 6), "",
         "(0403:6001), driver ftdi_sio"},
        {"an endless maker", "0403", "6001", "S1", std::string(5000, 'M'),
         "(0403:6001) serial S1, driver ftdi_sio"},
        {"nul bytes", "0403", "6001", std::string("S\0X", 3), "", "(0403:6001), driver ftdi_sio"},
    };
    const std::string usb = MakeTree(2, "ftdi_sio");
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const char* f : {"/idVendor", "/idProduct", "/serial", "/manufacturer"}) {
            fs::remove(usb + f);
        }
        Write(usb + "/idVendor", c.Vendor);
        if (!c.Product.empty()) Write(usb + "/idProduct", c.Product);
        if (!c.Serial.empty()) Write(usb + "/serial", c.Serial);
        if (!c.Maker.empty()) Write(usb + "/manufacturer", c.Maker);
        EXPECT_EQ(DescribeSerialDevice("/dev/null"), c.Expected);
    }
}

TEST_F(SerialInventory, MissingTreesAndNodesGiveNothing) {
    EXPECT_EQ(DescribeSerialDevice("/dev/null"), "") << "no class/tty entry";
    fs::create_directories(sys_.Path() + "/class/tty/null");
    EXPECT_EQ(DescribeSerialDevice("/dev/null"), "") << "no device link";
    // A device link in a loop.
    fs::create_directory_symlink(sys_.Path() + "/class/tty/null/device",
                                 sys_.Path() + "/class/tty/null/device");
    EXPECT_EQ(DescribeSerialDevice("/dev/null"), "");
    EXPECT_EQ(DescribeSerialDevice("/nonexistent/ttyUSB0"), "");
    EXPECT_EQ(DescribeSerialDevice(""), "");
    EXPECT_EQ(DescribeSerialDevice("/tmp"), "") << "a folder is no device";
    fixtures::TPtyPair pty(40);
    EXPECT_EQ(DescribeSerialDevice(pty.SlavePath()), "pseudo terminal");
}

bool HasChange(const std::vector<TDeviceChange>& changes, const std::string& path, bool added) {
    return std::any_of(changes.begin(), changes.end(),
                       [&](const TDeviceChange& c) { return c.Path == path && c.Added == added; });
}

// The list of serial devices: a tty class entry with a device behind it whose node is a tty
// with hardware; not a class entry without a device (a virtual console), nor one whose node is
// no tty, nor a tty whose UART type says no hardware answered.
TEST_F(SerialInventory, ListsTheTtysWithHardwareBehindThem) {
    struct stat uart {};
    struct stat tty {};
    struct stat console {};
    struct stat null {};
    if (::stat("/dev/ttyS0", &uart) != 0 || ::stat("/dev/tty", &tty) != 0 ||
        ::stat("/dev/tty1", &console) != 0 || ::stat("/dev/null", &null) != 0) {
        GTEST_SKIP() << "this system has no /dev/ttyS0 or /dev/tty1";
    }
    const std::string root = sys_.Path();
    // The kernel's folder of each device node, filed under its class by its subsystem link.
    auto node = [&root](const struct stat& info, const std::string& name, const std::string& cls,
                        const std::string& type) {
        const std::string folder = root + "/devices/virtual/" + name;
        fs::create_directories(folder);
        fs::create_directories(root + "/class/" + cls);
        fs::create_directory_symlink(root + "/class/" + cls, folder + "/subsystem");
        Write(folder + "/type", type + "\n");
        fs::create_directories(root + "/dev/char");
        fs::create_directory_symlink(folder, root + "/dev/char/" +
                                                 std::to_string(major(info.st_rdev)) + ":" +
                                                 std::to_string(minor(info.st_rdev)));
    };
    node(uart, "ttyS0", "tty", "4");
    node(tty, "tty", "tty", "0");  // no UART answered
    node(console, "tty1", "tty", "4");
    node(null, "null", "mem", "4");
    for (const char* name : {"ttyS0", "tty", "null"}) {
        fs::create_directories(root + "/class/tty/" + name + "/device");
    }
    fs::create_directories(root + "/class/tty/tty1");  // a virtual console: no device folder

    EXPECT_EQ(ListSerialDevicePaths(), std::vector<std::string>{"/dev/ttyS0"});
}

TEST(DeviceWatcher, NodesComingAndGoingAndAFolderThatAppearsLater) {
    InitMainThread();
    TTempFolder dir;
    std::vector<TDeviceChange> seen;
    TDeviceWatcher watcher([&](const std::vector<TDeviceChange>& batch) {
        seen.insert(seen.end(), batch.begin(), batch.end());
    });
    ASSERT_TRUE(watcher.Active());
    const std::string later = dir.Path() + "/by-id";
    watcher.AddFolder(dir.Path());
    watcher.AddFolder(later + "/");
    EXPECT_EQ(watcher.WatchedFolders(), std::vector<std::string>{dir.Path()});

    fixtures::TPtyPair pty(41);
    const std::string link = dir.Path() + "/ttyX";
    fs::create_symlink(pty.SlavePath(), link);
    ASSERT_TRUE(WaitWhileProcessing([&] { return HasChange(seen, link, true); }, Generous));
    fs::remove(link);
    ASSERT_TRUE(WaitWhileProcessing([&] { return HasChange(seen, link, false); }, Generous));

    // The folder that was missing is watched once it is there.
    fs::create_directory(later);
    ASSERT_TRUE(
        WaitWhileProcessing([&] { return watcher.WatchedFolders().size() == 2; }, Generous));
    const std::string byId = later + "/usb-Vendor_Adapter-if00";
    fs::create_symlink(pty.SlavePath(), byId);
    ASSERT_TRUE(WaitWhileProcessing([&] { return HasChange(seen, byId, true); }, Generous));
    // It goes away and comes back: watched again.
    fs::remove_all(later);
    ASSERT_TRUE(
        WaitWhileProcessing([&] { return watcher.WatchedFolders().size() == 1; }, Generous));
    fs::create_directory(later);
    ASSERT_TRUE(
        WaitWhileProcessing([&] { return watcher.WatchedFolders().size() == 2; }, Generous));
    // Never opened: the pty's slave has no opener but the fixture's keeper.
}

}  // namespace
}  // namespace vantor
