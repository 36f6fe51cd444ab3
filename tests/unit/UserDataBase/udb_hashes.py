#!/usr/bin/python3
"""Password hash strings and digest hashes of the user database, made and
checked with Python's own hashlib, apart from the library's code.

  udb_hashes.py make <password> <utf16le|utf8|legacy>
      prints a hash string of the password (PBKDF2-HMAC-SHA256, 1000 rounds)
  udb_hashes.py check <file> <user> <password>
      exits 0 when the user's HASHED_PASSWORD verifies, every GROUP has
      A1, A1-SHA256 and A1-SHA512 of "user:group:password" and no PASSWORD
      attribute is left; otherwise prints what is wrong and exits 1
"""
import base64
import hashlib
import os
import sys
import xml.etree.ElementTree as ET


def b64(data):
    return base64.b64encode(data).decode().rstrip("=")


def unb64(text):
    return base64.b64decode(text + "=" * (-len(text) % 4))


def make(password, form):
    salt = os.urandom(20)
    if form == "legacy":
        # "salt:hash:kdf:iterations:digest", the salt taken as text
        salt_text = b64(salt)
        key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt_text.encode(), 1000, 32)
        return "%s:%s:PBKDF2:1000:EVP_SHA256" % (salt_text, base64.b64encode(key).decode())
    if form == "utf8":
        key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-8"), salt, 1000, 60)
        return "$pbkdf2-sha256$i=1000,ie=utf8$%s$%s" % (b64(salt), b64(key))
    key = hashlib.pbkdf2_hmac("sha256", password.encode("utf-16-le"), salt, 1000, 60)
    return "$pbkdf2-sha256$i=1000$%s$%s" % (b64(salt), b64(key))


def verify(phc, password):
    fields = phc.split("$")[1:]
    ident, params, salt, key = fields[0], fields[-3], unb64(fields[-2]), unb64(fields[-1])
    settings = dict(item.split("=", 1) for item in params.split(","))
    digest = ident.split("-", 1)[1]
    encoding = "utf-8" if settings.get("ie") == "utf8" else "utf-16-le"
    made = hashlib.pbkdf2_hmac(digest, password.encode(encoding), salt, int(settings["i"]), len(key))
    return len(key) >= 16 and made == key


def check(path, name, password):
    problems = []
    user = next((u for u in ET.parse(path).getroot().iter("USER") if u.get("NAME") == name), None)
    if user is None:
        return ["no user %s" % name]
    if "PASSWORD" in user.attrib:
        problems.append("PASSWORD is still there")
    if not verify(user.get("HASHED_PASSWORD", "$x-y$i=1$$"), password):
        problems.append("HASHED_PASSWORD does not verify: %s" % user.get("HASHED_PASSWORD"))
    groups = list(user.iter("GROUP"))
    if not groups:
        problems.append("no GROUP")
    for group in groups:
        text = ("%s:%s:%s" % (name, group.get("NAME"), password)).encode()
        for attribute, algorithm in (("A1", "md5"), ("A1-SHA256", "sha256"), ("A1-SHA512", "sha512")):
            if group.get(attribute) != hashlib.new(algorithm, text).hexdigest():
                problems.append("%s of %s is %s" % (attribute, group.get("NAME"), group.get(attribute)))
    return problems


def main():
    if len(sys.argv) == 4 and sys.argv[1] == "make":
        print(make(sys.argv[2], sys.argv[3]))
        return 0
    if len(sys.argv) == 5 and sys.argv[1] == "check":
        problems = check(sys.argv[2], sys.argv[3], sys.argv[4])
        print("\n".join(problems))
        return 1 if problems else 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
