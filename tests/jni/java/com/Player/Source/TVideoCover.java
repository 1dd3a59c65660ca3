package com.Player.Source;

/** One cover of a channel's video widgets: shown in preview, and its four position words. */
public class TVideoCover {
    public boolean bIfPreviewBlend;
    public int[] tRelativePos;

    public TVideoCover() {
    }
}
