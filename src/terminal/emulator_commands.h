// The command vocabulary of the emulators and the command lists an OnProcessChar handler
// fills: each item is a command with named (or positional) parameters.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace vantor {

enum TAdEmuCommand : std::uint8_t {
    ecNone = 0,
    ecBell,
    ecBackspace,
    ecTabHorz,
    ecLF,
    ecCR,
    ecBackTabHorz,
    ecCursorDown,
    ecCursorLeft,
    ecCursorRight,
    ecCursorUp,
    ecCursorPos,
    ecDeleteChars,
    ecDeleteLines,
    ecInsertChars,
    ecInsertLines,
    ecEraseAll,
    ecEraseChars,
    ecEraseFromBOW,
    ecEraseFromBOL,
    ecEraseLine,
    ecEraseScreen,
    ecEraseToEOL,
    ecEraseToEOW,
    ecSetHorzTabStop,
    ecClearHorzTabStop,
    ecClearVertTabStop,
    ecClearAllHorzTabStops,
    ecSetVertTabStop,
    ecClearAllVertTabStops,
    ecSetScrollRegion,
    ecTabVert,
    ecBackTabVert,
    ecBackColor,
    ecForeColor,
    ecAbsAddress,
    ecNoAbsAddress,
    ecAutoWrap,
    ecNoAutoWrap,
    ecAutoWrapDelay,
    ecNoAutoWrapDelay,
    ecInsertMode,
    ecNoInsertMode,
    ecNewLineMode,
    ecNoNewLineMode,
    ecScrollRegion,
    ecNoScrollRegion,
    ecSetCharAttr,
    ecAddBold,
    ecBoldOnly,
    ecRemoveBold,
    ecInvertBold,
    ecAddUnderLine,
    ecUnderlineOnly,
    ecRemoveUnderline,
    ecInvertUnderline,
    ecAddStrikethrough,
    ecStrikethroughOnly,
    ecRemoveStrikethrough,
    ecInvertStrikethrough,
    ecAddBlink,
    ecBlinkOnly,
    ecRemoveBlink,
    ecInvertBlink,
    ecAddReverse,
    ecReverseOnly,
    ecRemoveReverse,
    ecInvertReverse,
    ecAddInvisible,
    ecInvisibleOnly,
    ecRemoveInvisible,
    ecInvertInvisible,
    ecAddSelected,
    ecRemoveSelected,
    ecSelectedOnly,
    ecInvertSelected,
    ecRemoveAllAttr,
    ecRemoveAllAttrIgnoreSelect,
    ecClearAndHome,
    ecHome,
    ecCursorEOL,
    ecCursorBOL,
    ecCursorTop,
    ecCursorBottom,
    ecWriteString,
    ecColor,
    ecSaveCursorPos,
    ecRestoreCursorPos,
    ecDeviceAttributesReport,
    ecNEL,
    ecReset,
    ecAnswerback,
    ecDECALN,
    ecDeviceStatusReport,
    ecCursorOff,
    ecCursorUnderline,
    ecCursorBlock,
};

inline constexpr int EmuCommandCount = ecCursorBlock + 1;

struct TAdEmuCommandParamsItem {
    std::string Name;
    std::string Value;
};

// An ordered collection of parameters; references to items stay valid while items are
// added.
class TAdEmuCommandParams {
public:
    TAdEmuCommandParamsItem& Add(std::string name = {}, std::string value = {});
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    TAdEmuCommandParamsItem& Items(std::int32_t index) {
        return items_.at(static_cast<std::size_t>(index));
    }
    const TAdEmuCommandParamsItem& Items(std::int32_t index) const {
        return items_.at(static_cast<std::size_t>(index));
    }
    void Clear() { items_.clear(); }

    // The item a command parameter refers to: the first whose Name equals name exactly;
    // else the item at position; else nullptr.
    const TAdEmuCommandParamsItem* Find(std::string_view name, std::int32_t position) const;

private:
    std::deque<TAdEmuCommandParamsItem> items_;
};

struct TAdEmuCommandListItem {
    TAdEmuCommand Command = ecNone;
    TAdEmuCommandParams Params;
};

class TAdEmuCommandList {
public:
    TAdEmuCommandListItem& Add(TAdEmuCommand command = ecNone);
    std::int32_t Count() const { return static_cast<std::int32_t>(items_.size()); }
    TAdEmuCommandListItem& Items(std::int32_t index) {
        return items_.at(static_cast<std::size_t>(index));
    }
    const TAdEmuCommandListItem& Items(std::int32_t index) const {
        return items_.at(static_cast<std::size_t>(index));
    }
    void Clear() {
        if (!items_.empty()) items_.clear();
    }

private:
    std::deque<TAdEmuCommandListItem> items_;
};

// Parameter conversions. Booleans: "t", "true", "1", "on", "yes" are true and "f", "false",
// "0", "off", "no" false, in any letter case; anything else gives the default. Integers: a
// signed decimal number, or hexadecimal after a leading $; anything else (or a number that
// does not fit 32 bits) gives the default.
bool ParamBool(const TAdEmuCommandParams* params, std::string_view name, std::int32_t position,
               bool defaultValue);
std::int32_t ParamInt(const TAdEmuCommandParams* params, std::string_view name,
                      std::int32_t position, std::int32_t defaultValue);
std::string ParamString(const TAdEmuCommandParams* params, std::string_view name,
                        std::int32_t position, std::string_view defaultValue);

}  // namespace vantor
