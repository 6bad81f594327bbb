// The fixture tables that the native suites and the Wine tests share: tables/*.json beside
// this file (tables.py reads the same files for the Wine tests). The test programs know the
// folder as SK_TABLES.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tables {

// The table NAME.json: its list of rows (the one list it holds beside "about").
inline nlohmann::json Load(const std::string& name) {
    std::ifstream in(std::string(SK_TABLES) + "/" + name + ".json");
    if (!in) throw std::runtime_error("no table " + name);
    nlohmann::json table = nlohmann::json::parse(in);
    for (auto& item : table.items())
        if (item.key() != "about") return item.value();
    throw std::runtime_error("table " + name + " holds no rows");
}

// The bytes of a string of the tables, whose characters are the bytes 0 to 255 (the parser
// hands them out in UTF-8).
inline std::string Bytes(const std::string& utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = (unsigned char)utf8[i];
        if (c < 0x80) {
            out += (char)c;
        } else if ((c & 0xE0) == 0xC0 && c <= 0xC3 && i + 1 < utf8.size()) {
            out += (char)(((c & 0x03) << 6) | ((unsigned char)utf8[++i] & 0x3F));
        } else {
            throw std::runtime_error("a table's text holds a character above 255");
        }
    }
    return out;
}

// A text of the tables: a string, or a list of pieces, each a string, [string, n] for n
// copies, or {"lines": [...]} for lines each ended by CR LF.
inline std::string Text(const nlohmann::json& value) {
    if (value.is_string()) return Bytes(value.get<std::string>());
    std::string out;
    if (value.is_object()) {
        for (const auto& line : value.at("lines")) out += Text(line) + "\r\n";
        return out;
    }
    if (value.size() == 2 && value[1].is_number_integer()) {
        std::string piece = Text(value[0]);
        for (int i = 0; i < value[1].get<int>(); ++i) out += piece;
        return out;
    }
    for (const auto& piece : value) out += Text(piece);
    return out;
}

// A text that may be null (no file).
inline std::optional<std::string> TextOrNone(const nlohmann::json& value) {
    if (value.is_null()) return std::nullopt;
    return Text(value);
}

} // namespace tables
