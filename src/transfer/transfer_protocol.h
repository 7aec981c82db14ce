// The file-transfer protocols by name, and the engines that speak them.
//
// One place turns a protocol's name (as the client's --upload and --download take it, or as a
// menu shows it) into the engine that sends or receives with it, so the window, the client and
// the tests make their engines the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/file_store.h"
#include "transfer/file_transfer.h"

namespace vantor {

enum class TTransferProtocol : std::uint8_t {
    Xmodem,    // 128-byte blocks (CRC-16, or the checksum when the receiver asks for it)
    Xmodem1k,  // 1024-byte blocks
    Ymodem,    // batch of named files, 1024-byte blocks
    Zmodem,    // streaming, named files, resume
};

// Every protocol, in the order menus list them.
inline constexpr TTransferProtocol TransferProtocols[] = {
    TTransferProtocol::Xmodem, TTransferProtocol::Xmodem1k, TTransferProtocol::Ymodem,
    TTransferProtocol::Zmodem};

// "xmodem", "xmodem1k", "ymodem", "zmodem" (any case; "xmodem-1k" too); nothing for another name.
std::optional<TTransferProtocol> ParseTransferProtocol(std::string_view name);
// The command-line name: "xmodem", "xmodem1k", "ymodem", "zmodem".
std::string_view TransferProtocolKey(TTransferProtocol protocol);
// The name users read: "XMODEM", "XMODEM-1K", "YMODEM", "ZMODEM".
std::string_view TransferProtocolCaption(TTransferProtocol protocol);
// Whether one transfer carries several files (YMODEM, ZMODEM).
bool TransferTakesSeveralFiles(TTransferProtocol protocol);
// Whether the receiver must name the file itself (XMODEM sends no name).
bool TransferReceiverNamesFile(TTransferProtocol protocol);

// An engine that sends the files at paths (opened from store). XMODEM sends only the first.
// Raises EProtocol when paths is empty.
std::unique_ptr<TFileTransfer> MakeFileSender(TTransferProtocol protocol, TTransferSink& sink,
                                              TFileStore& store,
                                              const std::vector<std::string>& paths);
// An engine that receives into store; name is the file's name for XMODEM (which sends none)
// and is not used by the others. Raises EProtocol when XMODEM is given no name.
std::unique_ptr<TFileTransfer> MakeFileReceiver(TTransferProtocol protocol, TTransferSink& sink,
                                                TFileStore& store, const std::string& name = {});

}  // namespace vantor
