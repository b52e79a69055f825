<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="eo">
<context>
    <name>HKV::Application</name>
    <message>
        <source>Quit</source>
        <translation>Ĉesi</translation>
    </message>
</context>
</TS>
