#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "model/json_text.h"

namespace kestrin {
namespace {

// Commas between items only, at every depth, whatever the values.
TEST(JsonWriter, PlacesCommasAndEscapesTexts) {
    std::string out;
    JsonWriter json(out);
    json.BeginObject()
        .Key("a")
        .BeginArray()
        .Integer(-3)
        .Number(0.1)
        .Number(std::nan(""))
        .Number(-std::numeric_limits<double>::infinity())
        .Bool(true)
        .Null()
        .BeginObject()
        .EndObject()
        .BeginArray()
        .EndArray()
        .EndArray()
        .Key("q\"\x01")
        .String("caf\xE9 \\")
        .Key("raw")
        .Json("[1,2]")
        .EndObject();
    EXPECT_EQ(out,
              "{\"a\":[-3,0.1,null,null,true,null,{},[]],\"q\\\"\\u0001\":\"caf\xC3\xA9 \\\\\","
              "\"raw\":[1,2]}");
}

// Text between items goes after the comma, as line breaks between rows do; the separators of
// a style are kept byte for byte.
TEST(JsonWriter, PutsTextBetweenItemsAfterTheComma) {
    std::string out;
    JsonWriter json(out, {", ", ": "});
    json.BeginObject().Key("rows").BeginArray();
    for (int row = 0; row < 3; ++row)
        json.Between("\n").BeginObject().Key("n").Integer(row).EndObject();
    json.EndArray().Key("end").Bool(false).EndObject();
    EXPECT_EQ(out, "{\"rows\": [\n{\"n\": 0}, \n{\"n\": 1}, \n{\"n\": 2}], \"end\": false}");
}

// A long text written a piece at a time: the pieces joined are the whole, into a string or a
// stream alike.
TEST(JsonWriter, WritesPieceByPieceIntoStringsOrAStream) {
    std::string whole;
    {
        JsonWriter json(whole);
        json.BeginArray();
        for (int n = 0; n < 5000; ++n) json.Integer(n);
        json.EndArray();
    }
    std::string joined;
    std::string piece;
    JsonWriter pieces(piece);
    pieces.BeginArray();
    for (int n = 0; n < 5000; ++n) {
        pieces.Integer(n);
        if (n % 100 == 99) {
            joined += piece;
            piece.clear();
        }
    }
    pieces.EndArray();
    joined += piece;
    EXPECT_EQ(joined, whole);

    std::ostringstream stream;
    {
        JsonWriter json(stream);
        json.BeginArray();
        for (int n = 0; n < 5000; ++n) json.Integer(n);
        json.EndArray();
    }
    EXPECT_EQ(stream.str(), whole);
}

}  // namespace
}  // namespace kestrin
