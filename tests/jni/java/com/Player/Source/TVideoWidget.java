package com.Player.Source;

/** One channel's video widgets (CameraGetVideoWidgetAttribute). */
public class TVideoWidget {
    public String sName;
    public boolean titlebIfEncodeBlend;
    public int iCoversNum;
    public boolean timebIfEncodeBlend;
    public TVideoCover[] tCovers;

    public TVideoWidget() {
    }
}
