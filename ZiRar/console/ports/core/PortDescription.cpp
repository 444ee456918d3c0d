/*
 * Maps a port number to the description text shown beside it. Each row pairs a static array of
 * ports with one text, and kRows lists the rows in lookup order. PortDescription scans them
 * linearly and returns the first text whose ports include the port. Because the arrays and the
 * texts are constexpr with static storage, the spans and views handed out stay valid for the whole
 * run.
 */
#include "PortDescription.h"

#include <algorithm>
#include <array>

namespace nimbra::console {

namespace {

// Each array converts to a std::span of its own length in the row below, so a row may hold any
// number of ports. No port is listed in more than one of these arrays.
constexpr uint16_t kFtp[] = {21};
constexpr uint16_t kSmtp[] = {25};
constexpr uint16_t kHttp[] = {80};
constexpr uint16_t kPop3[] = {110};
constexpr uint16_t kNntp[] = {119};
constexpr uint16_t kWindowsShares[] = {134, 135, 445};
constexpr uint16_t kNetBios[] = {139};
constexpr uint16_t kLdap[] = {389};
constexpr uint16_t kBackOrifice[] = {31337, 31338, 31666, 54320, 54321};
constexpr uint16_t kGirlFriend[] = {21554};
constexpr uint16_t kDeepThroat[] = {2140};
constexpr uint16_t kNetTrojan[] = {29104};
constexpr uint16_t kNetTrash[] = {23005, 23006};
constexpr uint16_t kStorm[] = {41337};
constexpr uint16_t kIcqRevenge[] = {16772, 19864};
constexpr uint16_t kAttackFtp[] = {666};
constexpr uint16_t kFireHotcker[] = {5321};
constexpr uint16_t kNetSphere[] = {30100, 30101, 30102, 30103, 30133};
constexpr uint16_t kNetMonitor[] = {7300, 7301, 7306, 7307, 7308};
constexpr uint16_t kRemoteExplorer[] = {2000};
constexpr uint16_t kGateCrasher[] = {6969, 6970};
constexpr uint16_t kAcidShivers[] = {10520};
constexpr uint16_t kBladeRunner[] = {5400, 5401, 5402};
constexpr uint16_t kHackATack[] = {31785, 31787, 31788, 31789, 31791, 31792};
constexpr uint16_t kMasterParadiseMaybe[] = {3129};
constexpr uint16_t kMasterParadise[] = {40421, 40422, 40423, 40424, 40425, 40426};
constexpr uint16_t kNetSpy[] = {1024};
constexpr uint16_t kNetSpyDk[] = {31339};
constexpr uint16_t kNetBus[] = {12345, 13346};
constexpr uint16_t kNetBusOther[] = {20034};
constexpr uint16_t kSilencer[] = {1001};
constexpr uint16_t kSubSeven[] = {1234, 2774, 27374};
constexpr uint16_t kWinCrash[] = {2583};

// The texts are the product's own, odd spellings and blanks included.
constexpr std::array kRows = {
    PortDescriptionRow{kFtp, "Ftp 协议默认服务器端口"},
    PortDescriptionRow{kSmtp, "E-mail SMTP 协议默认服务器端口"},
    PortDescriptionRow{kHttp, "Http 协议默认服务器端口"},
    PortDescriptionRow{kPop3, "E-mail POP3 协议默认服务器端口"},
    PortDescriptionRow{kNntp, "NNTP 协议新闻默认服务器端口"},
    PortDescriptionRow{kWindowsShares, "Windows 共享资源"},
    PortDescriptionRow{kNetBios, "Windows 网上邻居数据传送端口"},
    PortDescriptionRow{kLdap, "LDAP 目录服务协议默认端口"},
    PortDescriptionRow{kBackOrifice, "特洛伊木马 Back Orifice 2000 可能使用的端口"},
    PortDescriptionRow{kGirlFriend, "特洛伊木马 GirlFirend 默认使用的端口"},
    PortDescriptionRow{kDeepThroat, "特洛伊木马 DeapThroat 默认使用的端口"},
    PortDescriptionRow{kNetTrojan, "特洛伊木马 NetTrojan 默认使用的端口）"},
    PortDescriptionRow{kNetTrash, " 特洛伊木马 NetTrash 默认使用的端口"},
    PortDescriptionRow{kStorm, "特洛伊木马 Storm 默认使用的端口"},
    PortDescriptionRow{kIcqRevenge, "特洛伊木马 ICQ Revenge 默认使用的端口"},
    PortDescriptionRow{kAttackFtp, "特洛伊木马 AttackFTP 默认使用的端口"},
    PortDescriptionRow{kFireHotcker, "特洛伊木马 FireHotcker 默认使用的端口"},
    PortDescriptionRow{kNetSphere, "特洛伊木马 NetSphere 默认使用的端口"},
    PortDescriptionRow{kNetMonitor, "特洛伊木马 NetMonitor 默认使用的端口"},
    PortDescriptionRow{kRemoteExplorer, "特洛伊木马 Remote Explorer 默认使用的端口"},
    PortDescriptionRow{kGateCrasher, "这是后门程序 GateCrasher 、CrazzyNet 默认使用的端口"},
    PortDescriptionRow{kAcidShivers, "后门程序 Acid Shivers 默认使用的端口"},
    PortDescriptionRow{kBladeRunner, "后门程序 Blade Runner 默认使用的端口"},
    PortDescriptionRow{kHackATack, "后门程序 Hack'A' Tack 默认使用的端口"},
    PortDescriptionRow{kMasterParadiseMaybe, "后门程序 Master Paradise 可能使用的端口"},
    PortDescriptionRow{kMasterParadise, "后门程序 Master Paradise 默认使用的端口"},
    PortDescriptionRow{kNetSpy, "后门程序 NetSpy 默认使用的端口"},
    PortDescriptionRow{kNetSpyDk, "后门程序 NetSpy[DK] 默认使用的端口"},
    PortDescriptionRow{kNetBus, "后门程序 NetBus 默认使用的端口"},
    PortDescriptionRow{kNetBusOther, "后门程序 NetBus 使用的端口之一"},
    PortDescriptionRow{kSilencer, "后门程序 Silencer 使用的端口之一"},
    PortDescriptionRow{kSubSeven, "后门程序 SubSeven 使用的端口之一"},
    PortDescriptionRow{kWinCrash, "后门程序 WinCrash 默认使用的端口"},
};

}  // namespace

// The span views kRows directly, so no rows are copied. It has 33 rows in the order listed above.
std::span<const PortDescriptionRow> portDescriptionRows() { return kRows; }

std::string_view PortDescription(uint16_t port)
{
    // The lookup is linear over at most 33 short arrays. Example: 445 is matched in the sixth row,
    // whose ports are 134, 135 and 445.
    for (const PortDescriptionRow& row : kRows) {
        if (std::find(row.ports.begin(), row.ports.end(), port) != row.ports.end())
            return row.text;
    }
    // Example: 8080 appears in no row, so the result is kUnknownPort.
    return kUnknownPort;
}

}  // namespace nimbra::console
