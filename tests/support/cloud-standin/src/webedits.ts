// The web application's own video editor: saving an edit there makes the video's next revision,
// which is what a desktop copy of the video later meets as an edit made on the web.
import { define, fail, mayChange, signedIn } from "./model.js";
import type { JsonObject } from "./util.js";
import { v } from "./validate.js";

define(
  "videoEditing:saveEdit",
  "mutation",
  { videoId: v.id("videos"), editState: v.any(), zoomEffects: v.optional(v.array(v.any())) },
  (ctx, args) => {
    signedIn(ctx);
    const video = ctx.state.tables.get("videos", args.videoId);
    if (!video) fail("Video not found");
    if (!mayChange(ctx, video)) fail("Not authorized to change this video");
    const editRevision = ((video.editRevision as number) ?? 0) + 1;
    const change: JsonObject = { editState: args.editState, editRevision };
    if (args.zoomEffects !== undefined) change.zoomEffects = args.zoomEffects;
    ctx.state.tables.patch("videos", video._id, change);
    return { editRevision };
  },
);
