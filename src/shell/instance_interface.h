// What the running copy answers on its bus name: this program's own hand-over call, and the
// desktop's convention for one running copy (a launcher's activation, links, the tray's actions).
#pragma once

namespace tovrenic::shell {

inline constexpr const char* kInstanceIntrospection = R"(<node>
  <interface name="com.tovrenic.desktop.Instance">
    <method name="Open"><arg type="as" name="arguments" direction="in"/></method>
  </interface>
  <interface name="org.freedesktop.Application">
    <method name="Activate"><arg type="a{sv}" name="platform_data" direction="in"/></method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
</node>)";

}
