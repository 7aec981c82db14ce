// The protocol names and the engine factory.
#include "transfer/transfer_protocol.h"

#include <cctype>

#include "errors/exceptions.h"
#include "transfer/xmodem_receiver.h"
#include "transfer/xmodem_sender.h"
#include "transfer/zmodem_receiver.h"
#include "transfer/zmodem_sender.h"

namespace vantor {

namespace {

// The comparison is byte by byte in ASCII case. The cast to unsigned char keeps std::tolower
// defined for bytes above 0x7F.
bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

// A name matches either the key or the caption, so "XMODEM-1K", "xmodem-1k" and "Xmodem1K" all
// give Xmodem1k. An empty or unknown name gives nullopt.
std::optional<TTransferProtocol> ParseTransferProtocol(std::string_view name) {
    for (TTransferProtocol protocol : TransferProtocols) {
        if (SameName(name, TransferProtocolKey(protocol)) ||
            SameName(name, TransferProtocolCaption(protocol)))
            return protocol;
    }
    return std::nullopt;
}

std::string_view TransferProtocolKey(TTransferProtocol protocol) {
    switch (protocol) {
        case TTransferProtocol::Xmodem:
            return "xmodem";
        case TTransferProtocol::Xmodem1k:
            return "xmodem1k";
        case TTransferProtocol::Ymodem:
            return "ymodem";
        case TTransferProtocol::Zmodem:
            return "zmodem";
    }
    // This is reached only for a value outside the four enumerators, which a cast to the uint8_t
    // enum can make; such a value is named as plain XMODEM.
    return "xmodem";
}

std::string_view TransferProtocolCaption(TTransferProtocol protocol) {
    switch (protocol) {
        case TTransferProtocol::Xmodem:
            return "XMODEM";
        case TTransferProtocol::Xmodem1k:
            return "XMODEM-1K";
        case TTransferProtocol::Ymodem:
            return "YMODEM";
        case TTransferProtocol::Zmodem:
            return "ZMODEM";
    }
    return "XMODEM";
}

// YMODEM and ZMODEM are the batch protocols; among the four, exactly the XMODEM forms are left for
// TransferReceiverNamesFile.
bool TransferTakesSeveralFiles(TTransferProtocol protocol) {
    return protocol == TTransferProtocol::Ymodem || protocol == TTransferProtocol::Zmodem;
}

bool TransferReceiverNamesFile(TTransferProtocol protocol) {
    return protocol == TTransferProtocol::Xmodem || protocol == TTransferProtocol::Xmodem1k;
}

std::unique_ptr<TFileTransfer> MakeFileSender(TTransferProtocol protocol, TTransferSink& sink,
                                              TFileStore& store,
                                              const std::vector<std::string>& paths) {
    // The check comes before the switch, so every protocol refuses an empty list, and
    // paths.front() is never reached on an empty vector.
    if (paths.empty()) throw EProtocol("No file to send was given.");
    switch (protocol) {
        case TTransferProtocol::Xmodem:
            // XMODEM sends only the first path and ignores the rest. The last argument chooses
            // 1024-byte blocks for Xmodem1k.
            return std::make_unique<TXmodemSender>(sink, store, paths.front(), false);
        case TTransferProtocol::Xmodem1k:
            return std::make_unique<TXmodemSender>(sink, store, paths.front(), true);
        case TTransferProtocol::Ymodem:
            return std::make_unique<TYmodemSender>(sink, store, paths);
        case TTransferProtocol::Zmodem:
            return std::make_unique<TZmodemSender>(sink, store, paths);
    }
    // This is reached only for a value outside the enumerators.
    throw EProtocol("Unknown transfer protocol.");
}

std::unique_ptr<TFileTransfer> MakeFileReceiver(TTransferProtocol protocol, TTransferSink& sink,
                                                TFileStore& store, const std::string& name) {
    switch (protocol) {
        case TTransferProtocol::Xmodem:
        case TTransferProtocol::Xmodem1k:
            // The receiver takes both block sizes; it asks for CRC-16 and falls back to the
            // checksum when the sender does not answer that.
            if (name.empty()) throw EProtocol("An XMODEM receive needs the name of the file.");
            // TXmodemReceiver passes this name through TReceivedName when it opens the file, so a
            // path given here is stored under its last part only.
            return std::make_unique<TXmodemReceiver>(sink, store, name);
        case TTransferProtocol::Ymodem:
            // YMODEM and ZMODEM take the name from the sender's header and ignore name.
            return std::make_unique<TYmodemReceiver>(sink, store);
        case TTransferProtocol::Zmodem:
            return std::make_unique<TZmodemReceiver>(sink, store);
    }
    throw EProtocol("Unknown transfer protocol.");
}

}  // namespace vantor
