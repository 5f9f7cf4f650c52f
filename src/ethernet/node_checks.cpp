/*
 * Validates what an operator types for a node and returns a Problem with the message text and its
 * box title, or an empty Problem when the entry passes. Each check returns at the first fault it
 * meets, so the order of the tests decides which message the operator sees.
 */
#include "node_checks.h"

#include "node_protocol.h"

namespace gs::node {

Problem CheckMac(const QString& mac)
{
    // Blanks and hyphens are tested before the length, so "00 11 22 33 44 55" gets the hint about
    // spaces rather than the length message.
    if (mac.contains(u' '))
        return {QStringLiteral("Do not enter any spaces between the hex characters"), QStringLiteral("Omit Spaces")};
    if (mac.contains(u'-'))
        return {QStringLiteral("Do not enter any hyphens between the hex characters"), QStringLiteral("Omit Hyphens")};
    if (mac.size() != 12) return {QStringLiteral("Expecting 12 hex characters"), QStringLiteral("Check MAC Addr")};
    // Digits of either case pass; the reported position counts from 1.
    for (int i = 0; i < mac.size(); ++i)
        if (!QStringLiteral("0123456789ABCDEFabcdef").contains(mac[i]))
            return {QStringLiteral("Character number%1 is not a hex character 0-9, A-F").arg(i + 1),
                    QStringLiteral("Invalid Characters")};
    return {};
}

bool IsDottedIp(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4) return false;
    for (const QString& part : parts) {
        // Empty parts refuse "1..2.3", and the three-digit bound lets "010" pass but not "0010".
        if (part.isEmpty() || part.size() > 3) return false;
        for (QChar c : part)
            if (c.unicode() < '0' || c.unicode() > '9') return false;
        // Reached only with one to three ASCII digits, so toInt cannot fail here; "256" is
        // refused.
        if (part.toInt() > 255) return false;
    }
    return true;
}

Problem CheckPublicIp(const QString& ip)
{
    const QString text = ip.trimmed();
    if (text.isEmpty())
        return {QStringLiteral("Enter the Router's Public IP Address and click 'Repeat Node Discovery'."),
                QStringLiteral("IP Error")};
    bool zero = true;
    for (const QString& part : text.split(u'.')) zero = zero && part.toInt() == 0;
    if (!IsDottedIp(text) || zero)
        return {QStringLiteral("IP Address Error.  %1  is invalid").arg(text), QStringLiteral("IP Error")};
    return {};
}

Problem CheckName(const QString& name)
{
    // The length is counted in UTF-16 units.
    if (name.size() > kMaxNameLength)
        return {QStringLiteral("Length of Name is %1 characters.|The maximum allowed is 31 characters.|Name not saved.")
                    .arg(name.size()),
                QStringLiteral("Format Error")};
    // Only ASCII space through tilde pass.
    for (QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return {QStringLiteral("A name holds printable characters only.|Name not saved."),
                    QStringLiteral("Format Error")};
    return {};
}

Problem CheckNewPassword(const QString& password, const QString& confirm)
{
    const QString rule = QStringLiteral("It must contain from 1 to 16 alphanumeric characters.");
    // Emptiness and length come before the characters, and the confirm copy is compared only once
    // the password itself passes.
    if (password.isEmpty()) return {QStringLiteral("No Password entered.|") + rule, QStringLiteral("Password Error")};
    if (password.size() > 16) return {QStringLiteral("Password too long.|") + rule, QStringLiteral("Password Error")};
    for (int i = 0; i < password.size(); ++i) {
        const char16_t c = password[i].unicode();
        // ASCII letters and digits only: accented letters and punctuation are refused.
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z')))
            return {QStringLiteral("Character #%1 not an alphanumeric character.").arg(i + 1),
                    QStringLiteral("Invalid Character")};
    }
    if (password != confirm)
        return {QStringLiteral("Confirm Password discrepancy. Re-enter Passwords."), QStringLiteral("Password Error")};
    return {};
}

}  // namespace gs::node
