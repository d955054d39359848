import "./styles.css";
import { boot } from "./boot";

boot();
