WScript.Echo("hi");
