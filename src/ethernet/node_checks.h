#pragma once
// The checks of what an operator types for a node, in the system's words,
// written once: the node client, the node screens and the node command all
// ask these before anything is sent.
#include <QString>

namespace gs::node {

// What is wrong with an entry (empty when it is good).
struct Problem {
    QString Text, Title;
    bool isEmpty() const { return Text.isEmpty(); }
};

// A MAC number as typed: 12 hex digits, no blanks or hyphens.
Problem CheckMac(const QString& mac);
// True for four dot-separated numbers 0..255 (ASCII digits, at most three
// each) and nothing else.
bool IsDottedIp(const QString& text);
// The router's public address for WAN discovery: empty, an address of no
// host (every part 0, however written) and text that is not four numbers
// 0..255 are refused.
Problem CheckPublicIp(const QString& ip);
// A node or device name: at most 31 printable characters.
Problem CheckName(const QString& name);
// A new password: 1 to 16 letters and digits, confirmed by the same again.
Problem CheckNewPassword(const QString& password, const QString& confirm);

}  // namespace gs::node
