// The GNOME test session's own settings (./dev with-services --wayland gnome): the desktop rather
// than the overview after the start, as a person sees it once they close the overview; the shell's
// screenshot interface open to the tests, which read the compositor's own pixels with it; and no
// notification banners over the pictures the tests take (the shell says it is in unsafe mode).
const Main = imports.ui.main;

class Extension {
    enable() {
        Main.messageTray.bannerBlocked = true;
        global.context.unsafe_mode = true;
        if (Main.layoutManager._startingUp)
            this._startup = Main.layoutManager.connect('startup-complete', () => Main.overview.hide());
        else
            Main.overview.hide();
    }

    disable() {
        Main.messageTray.bannerBlocked = false;
        if (this._startup)
            Main.layoutManager.disconnect(this._startup);
        this._startup = 0;
    }
}

function init() {
    return new Extension();
}
