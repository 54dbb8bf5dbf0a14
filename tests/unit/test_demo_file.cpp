// The demo format: files written by hand from its description (not by our
// writer) read back record by record; other versions refused; every kind of
// damage stops the reader at the last whole record.
#include "protocol/demo_file.h"

#include "demo_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace {

// The times are sums of powers of two, so a float holds them exactly and the vectors can be
// compared with plain equality.
TEST(DemoFile, AFileWrittenFromTheDescriptionReadsBackRecordByRecord) {
    demo_hand_written file(4);
    file.record(0.0f, {18, 1, 2, 3, 4}).record(0.25f, {19, 9, 9}).record(61.5f, {17, 3, 0, 'h', 'i', 0});
    demo_header h;
    ASSERT_EQ(demo_read_header(file.bytes, h), demo_refusal::NONE);
    EXPECT_EQ(h.format, 1);
    EXPECT_EQ(h.protocol, 4);
    const demo_read_back got = demo_read_all(file.bytes);
    EXPECT_EQ(got.damage, demo_damage::NONE);
    EXPECT_EQ(got.times, (std::vector<float>{0.0f, 0.25f, 61.5f}));
    ASSERT_EQ(got.packets.size(), 3u);
    EXPECT_EQ(got.packets[1], (std::vector<uint8_t>{19, 9, 9}));
    EXPECT_EQ(got.packets[2].size(), 6u);
}

TEST(DemoFile, OurWriterWritesWhatTheDescriptionSays) {
    std::vector<uint8_t> ours;
    demo_write_header(ours, 3);
    // DEMO_PACKET_MAX bytes is the largest payload a record takes. It is written here, and one
    // byte more is refused below, so both sides of the limit are held.
    const std::vector<uint8_t> longest(DEMO_PACKET_MAX, 0x13);
    ASSERT_TRUE(demo_write_record(ours, 1.5f, std::vector<uint8_t>{2, 7}));
    ASSERT_TRUE(demo_write_record(ours, 2.0f, longest));
    demo_hand_written theirs(3);
    theirs.record(1.5f, {2, 7}).record(2.0f, longest);
    // The whole buffers are compared, header and both records, so a change in field order, width
    // or byte order fails here even if the reader were changed to match.
    EXPECT_EQ(ours, theirs.bytes);
    // No record can hold nothing, nor more than its 16-bit length says.
    const size_t before = ours.size();
    // A refused record must leave the buffer as it was: a half-written one would make the reader
    // lose its place for everything after it.
    EXPECT_FALSE(demo_write_record(ours, 3.0f, {}));
    EXPECT_FALSE(demo_write_record(ours, 3.0f, std::vector<uint8_t>(DEMO_PACKET_MAX + 1, 1)));
    EXPECT_EQ(ours.size(), before);
}

TEST(DemoFile, OtherVersionsAreRefusedWithTheReason) {
    struct Case {
        std::vector<uint8_t> bytes;
        demo_refusal why;
        const char* says;  // part of the text the player reads
    };
    // The first byte is the format and the second the protocol. Format 1 with protocol 3 or 4 is
    // accepted, and the rows beside them try the nearest values on either side.
    const Case cases[] = {
        {{}, demo_refusal::NO_HEADER, "too short"},
        {{1}, demo_refusal::NO_HEADER, "too short"},
        {{2, 3}, demo_refusal::FORMAT, "format version 2"},
        {{0, 3}, demo_refusal::FORMAT, "format version 0"},
        {{1, 2}, demo_refusal::PROTOCOL, "protocol version 2"},
        {{1, 5}, demo_refusal::PROTOCOL, "protocol version 5"},
        {{1, 3}, demo_refusal::NONE, ""},
        {{1, 4}, demo_refusal::NONE, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes));
        demo_header h;
        const demo_refusal why = demo_read_header(c.bytes, h);
        EXPECT_EQ(why, c.why);
        // The text quotes the version found, so the header has to be filled in even when the file
        // is refused. For the accepted rows the empty string is found in whatever text comes back.
        EXPECT_NE(std::string(demo_refusal_text(why, h)).find(c.says), std::string::npos) << demo_refusal_text(why, h);
    }
}

TEST(DemoFile, DamageStopsAtTheLastWholeRecord) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    demo_hand_written good;
    good.record(0.5f, {3, 1, 4}).record(1.0f, {4, 2});
    struct Case {
        const char* name;
        std::vector<uint8_t> tail;  // after the two good records
        demo_damage damage;
        bool file_ends = true;      // a cut ends the file; other damage has good records after it
    };
    // Drops the header, because the tail is appended to a file that already has one; left in, its
    // two bytes would be read as the start of a record's time.
    auto tail_of = [&](demo_hand_written bad) {
        return std::vector<uint8_t>(bad.bytes.begin() + DEMO_HEADER_SIZE, bad.bytes.end());
    };
    // The length promises 10 bytes but only 3 follow.
    std::vector<uint8_t> cut_packet = tail_of(demo_hand_written().raw(2.0f, 10, {5, 5, 5}));
    // A record starts with a 4-byte time and a 2-byte length, so 3 bytes end inside the time and 5
    // inside the length. Forty zeros read as time 0 with length 0, and it is the length that is
    // reported: a time earlier than the last record's is no damage.
    const Case cases[] = {
        {"cut in the time", {0x00, 0x00, 0x80}, demo_damage::CUT_HEADER},
        {"cut in the length", {0x00, 0x00, 0x00, 0x40, 0x03}, demo_damage::CUT_HEADER},
        {"cut in the packet", cut_packet, demo_damage::CUT_PACKET},
        {"zeros after a crash", std::vector<uint8_t>(40, 0), demo_damage::EMPTY_PACKET, false},
        {"a time that is NaN", tail_of(demo_hand_written().record(nan, {1})), demo_damage::BAD_TIME, false},
        {"an infinite time", tail_of(demo_hand_written().record(inf, {1})), demo_damage::BAD_TIME, false},
        {"a negative time", tail_of(demo_hand_written().record(-1.0f, {1})), demo_damage::BAD_TIME, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good.bytes;
        bytes.insert(bytes.end(), c.tail.begin(), c.tail.end());
        if (!c.file_ends) {
            // Good records after the damage are not reached: nothing says where they start.
            const std::vector<uint8_t> after = tail_of(demo_hand_written().record(9.0f, {7}));
            bytes.insert(bytes.end(), after.begin(), after.end());
        }
        const demo_read_back got = demo_read_all(bytes);
        EXPECT_EQ(got.damage, c.damage);
        EXPECT_EQ(got.times, (std::vector<float>{0.5f, 1.0f}));
        EXPECT_STRNE(demo_damage_text(c.damage), demo_damage_text(demo_damage::NONE));
    }
}

TEST(DemoFile, EveryCutOfAFilePlaysTheRecordsBeforeIt) {
    demo_hand_written file;
    file.record(0.0f, {18, 0, 0, 0, 0}).record(0.1f, {19, 1, 2, 3, 4, 5}).record(0.2f, {15, 1});
    // With a 2-byte header and 6 bytes before each payload, the records end at 13, 25 and 33.
    std::vector<size_t> ends;  // the offset after each whole record
    {
        demo_reader r = demo_reader_make(file.bytes);
        demo_record rec;
        while (demo_read_record(r, rec))
            ends.push_back(r.pos);
    }
    ASSERT_EQ(ends.size(), 3u);
    // Starts with the bare header, which is a whole file with no records, and includes the uncut
    // file.
    for (size_t cut = DEMO_HEADER_SIZE; cut <= file.bytes.size(); cut++) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> head(file.bytes.begin(), file.bytes.begin() + static_cast<long>(cut));
        const demo_read_back got = demo_read_all(head);
        size_t whole = 0;
        // A record ending exactly at the cut counts as whole. A cut at 20 gives one record, and at
        // 25 two.
        while (whole < ends.size() && ends[whole] <= cut)
            whole++;
        EXPECT_EQ(got.packets.size(), whole);
        // The check on whole comes first because ends[whole - 1] would be out of range when no
        // record fits.
        const bool at_a_boundary = cut == DEMO_HEADER_SIZE || (whole > 0 && ends[whole - 1] == cut);
        // Holds both ways: a cut between records reports no damage, and a cut anywhere inside one
        // must report some.
        EXPECT_EQ(got.damage == demo_damage::NONE, at_a_boundary);
    }
}

TEST(DemoFile, TimesNeverRunBackwards) {
    demo_hand_written file;
    file.record(2.0f, {1}).record(1.5f, {2}).record(3.0f, {3});
    // The record at 1.5 is kept but raised to 2.0, the time before it; the later 3.0 is unchanged.
    EXPECT_EQ(demo_read_all(file.bytes).times, (std::vector<float>{2.0f, 2.0f, 3.0f}));
}

}  // namespace
